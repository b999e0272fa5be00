// The send log FAXOUT.LOG in the home directory: one line per send run with
// the outcome, written just before the run ends.
#pragma once
#include <cstdint>

#include "base/text.h"

// How far a send run got; written by the page engine as pages go out and
// read by the send log. Both stay 0 when no page was started.
struct SendProgressRecord {
    int32_t SendOffset = 0;    // fax-file offset up to which page data has been read
    uint16_t CurrentPage = 0;  // page being sent
    bool LineWritten = false;  // the run's send-log line is written
};

extern SendProgressRecord SendProgress;

// The two lines a new send log starts with.
extern const char* const SendLogTitle;
extern const char* const SendLogRule;

// The send status file HomeDir/SEND<node>.DAT, which the board reads after
// the run: the fax file, the number, the pages the remote confirmed and the
// pages of the fax. Stored when the send begins and again after every page
// the remote confirms, so that whatever ends the run (a power cut, kill -9)
// the file says exactly how many pages were delivered, never what an
// earlier run left. Removed when no page count is known. 0 or the errno of
// the failed write.
Text SendStatusFileName();
int StoreSendStatus();
// The same, a failure logged ("Error [n] writing [file]"); the run goes on.
void StoreSendStatusLogged();

// The log line for a note word, from the run's values (no file access).
Text SendLogLine(const Text& note);
// Appends the line for the note to HomeDir/FAXOUT.LOG; only in send mode,
// and once a run: the first outcome known is the run's (a delivered fax
// stays "Finished" whatever ends the call after it).
void WriteSendLog(const Text& note);
