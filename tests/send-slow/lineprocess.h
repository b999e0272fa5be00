// Helpers of the slow send tests: faxline's place, pages compared, the last
// line of a log. The processes start and end with StartIn and WaitExit
// (faxcall.h), faxline's result line is read with lineresult.h.
#pragma once
#include <string>

#include "faxcall.h"
#include "faxpages.h"
#include "lineresult.h"

extern const std::string FaxlineBinary;

// The first row where two pages differ, or "" when they are equal.
std::string PageDifference(const Bitmap& want, const Bitmap& got);
// The last line of a text (a log file), its trailing line ends dropped.
std::string LastLine(std::string text);
