// The stored-pages tests' fixture: the send-file analysis of one file and the
// one white row a page without a coded line becomes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/log.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

class StoredPagesTest : public FaxFileTest {
protected:
    void Analyse(const std::string& path) {
        ::Run.FaxFilename = path;
        AnalyseSendFile();
    }
};

inline Bitmap WhiteRow() {
    Bitmap b;
    b.Height = 1;
    b.Bits.assign(static_cast<std::size_t>(b.Width / 8), 0);
    return b;
}
