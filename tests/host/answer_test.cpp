// The caller's identity as the answering step shows it on the fax panel.
#include <gtest/gtest.h>

#include "console/console.h"
#include "faxfile/analyse.h"
#include "host/answer.h"
#include "host/hostlink.h"

namespace {

TEST(CallerIdBorder, ShownOnTheFaxPanelTopBorder)
{
    ConsoleResetForTest();
    ShowFaxPanel();
    HostCall.CallerId = "555 FRONT_DESK";
    ShowCallerId();
    EXPECT_EQ(ScreenAt(2, 3).Character, 0xB9);
    EXPECT_EQ(ScreenAt(2, 3).Attribute, 31);
    EXPECT_EQ(ScreenAt(40, 3).Character, 0xCC);
    EXPECT_EQ(ScreenAt(40, 3).Attribute, 31);
    EXPECT_EQ(ScreenRowText(3).substr(2, 37), " " + std::string("555 FRONT_DESK") + std::string(22, ' '));
    for (int column = 3; column <= 39; ++column) EXPECT_EQ(ScreenAt(column, 3).Attribute, 95) << column;
    // The frame goes on to the right of the field.
    EXPECT_EQ(ScreenAt(41, 3).Character, 0xBB);
    // A longer identity is cut to the 36 columns.
    HostCall.CallerId = std::string(40, 'X');
    ShowCallerId();
    EXPECT_EQ(ScreenRowText(3).substr(3, 36), std::string(36, 'X'));
    EXPECT_EQ(ScreenAt(40, 3).Character, 0xCC);
}

} // namespace
