// Checks shared by the fault and load tests: the logs, FAXIN.LOG's entries
// and the stored faxes as a sysop would look at them.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "faxpages.h"
#include "filetext.h"

void WriteText(const std::string& path, const std::string& text);

// Polls the node's log until `marker` has appeared `occurrence` times, then
// waits `delayMs`. False when the run ended first or it never came.
bool AwaitLog(const std::string& log, pid_t orlix, const std::string& marker, int occurrence, int delayMs);

// Every non-empty log and hook file of `dir` (ORLIX*.LOG, FAXIN.LOG, FAX.LOG,
// DOPRINT.BAT) ends with a whole line.
void ExpectWholeLines(const std::string& dir, const std::string& where);

struct FaxInEntry {
    std::string Name;      // the fax file, without its directory
    std::string RemoteId;
    int Pages = 0;
    bool Finished = false;
    std::string Line;
};
// The entries below FAXIN.LOG's two header lines.
std::vector<FaxInEntry> ReadFaxIn(const std::string& path);

// The pages libtiff can read from a file, -1 when it opens none.
int TiffPageCount(const std::string& path);

// The first pages of the TIFF file decode to exactly `pages`.
void ExpectPagesAre(const std::string& path, const std::vector<Bitmap>& pages, const std::string& where);

// The final-named TIFF-F faxes in a directory.
std::vector<std::string> FaxFilesIn(const std::string& dir);
