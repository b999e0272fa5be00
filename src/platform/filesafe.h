// File operations that keep stored data safe: a rename that never replaces
// an existing file, and the syncs that put a file and a directory entry on
// disk before anything names them.
#pragma once
#include "base/text.h"

// Gives `from` the name `to` unless a file of that name exists. 0 on success,
// EEXIST when the name is taken (nothing changed), else the system's error
// code. Works on file systems without renameat2's no-replace flag too (a
// hard link then, or a claimed placeholder where links are refused).
int RenameNoReplace(const Text& from, const Text& to);

// Writes the file's data to the disk. 0 or the system's error code.
int SyncFile(const Text& name);

// Writes the directory that holds `name` to the disk, so that a new entry in
// it survives a crash. 0 or the system's error code.
int SyncDirectoryOf(const Text& name);

// Whether files can be made in directory `dir`: a real attempt, not the
// permission bits alone (root ignores those; a read-only mount, a missing
// directory or a path through a plain file refuse every user). A file of
// a name no other has is created and removed again. 0, or the system's
// error code of the step that failed.
int DirectoryWriteError(const Text& dir);
