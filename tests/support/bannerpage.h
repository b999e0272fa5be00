// The page a fax receiver must store for a page the program sent with its
// page header: the header line drawn here from the banner font, the black
// line under it, one white line, then the document's rows.
#pragma once
#include <string>

#include "faxpages.h"

// The built banner font (ORLIX.FNT in the build directory).
extern const std::string BannerFontPath;

// The received page for `source` sent with the header text `header`: 16 font
// rows (each twice at fine resolution) and the black line when `banner`,
// then one white line and the source rows.
Bitmap BannerPage(const Bitmap& source, const std::string& header, bool fine, bool banner);
