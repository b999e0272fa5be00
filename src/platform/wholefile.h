// Files that are written whole or not at all.
//
// Append logs (the activity log, FAXIN.LOG, FAX.LOG, FAXOUT.LOG) take each
// line with one write to a file opened with O_APPEND: the line is on disk as
// soon as it is written, lines of several nodes sharing a file never mix, and
// a write the disk cannot take whole is cut off again, so no half line stays.
//
// Files that are read as a whole by another program (the hand-off lines
// ZUDAD<n>.BAT and DOVOI<n>.BAT, the send status file, DOPRINT.BAT) are
// written to a temporary file beside them and renamed over the name: the
// board's script sees the old file or the new one, never a part of one.
#pragma once
#include <string>

// One write of the whole text at the end of an open O_APPEND descriptor.
// Returns 0, or the errno of the failure (ENOSPC for a short write, which
// is cut off again).
int AppendWhole(int fd, const std::string& text);

// Appends the text to the file, created (mode 0666 less the umask) when it
// is missing; a file created by this call gets `headerIfNew` in front of the
// text, in the same write. Returns 0 or the errno of the failure.
int AppendWholeToFile(const std::string& path, const std::string& text, const std::string& headerIfNew = "");

// Replaces the file by the text: a temporary file in the same directory,
// written, flushed to disk and renamed over the name. Returns 0 or the
// errno of the failure; then the temporary file is gone and so is any older
// file of that name (an old hand-off is never taken for a new one).
int ReplaceWholeFile(const std::string& path, const std::string& text);
