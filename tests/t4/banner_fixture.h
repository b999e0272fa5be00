// The banner tests' fixture: the default page header template and a home
// directory with the banner font for making a run's page headers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/banner.h"
#include "t4fixture.h"

// The header template a new configuration carries.
inline const char* DefaultTemplate =
    "To: %to21% From: %fr42% %mo2%/%dy2%/%yr2%  %hr2%:%mi2%  Pg %pg2%/%mp2%";

class CreateHeadersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetRunRecords();
        ::Run.HomeDir = Dir.Path;
        ::Run.StartPage = 1;
        ::Run.TotalNumberOfPages = 3;
        ::Run.Parameters = {"orlix", "/SEND", "FAXFILE", "5551234"};
        Settings.HeaderTo = "~!";
        Settings.HeaderFrom = "~!";
        Settings.StationId = "ORLIX TEST STATION";
        Settings.NodeNumber = "7";
        Settings.FontFile.clear();
        Settings.CreateBanners = true;
        Settings.WriteHeaderText = true;
        Settings.BannerScanLines = 0;
        Settings.HeaderTemplate = DefaultTemplate;
        Session.PageFlags = 0;
        const Bytes font = BuildFont();
        ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
        WriteBytes(Dir.File("ORLIX.FNT"), font);
    }
    void TearDown() override
    {
        if (BannerFile.File != nullptr) std::fclose(BannerFile.File);
        BannerFile.File = nullptr;
    }
    ScratchDir Dir;
};
