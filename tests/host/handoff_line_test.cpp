// The hand-off lines as fields of the run: a device path as the port, the
// passed handle, the minutes to the next event.
#include <gtest/gtest.h>

#include "host/datacall.h"
#include "host/hostlink.h"
#include "host/voice.h"
#include "serial/serial.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

class HandOffLine : public testing::Test {
protected:
    void SetUp() override
    {
        ResetRunRecords();
        ::Run.HomeDir = "/srv/bbs";
        ::Run.FaxPath = "/srv/bbs/fax";
        Serial.PortId = "1";
        Serial.Handle = 7;
        Session.BitRate = 33600;
        Settings.DteSpeed = 57600;
        Settings.ErrorCorrectionText = "/LAPM";
    }
};

TEST_F(HandOffLine, FieldsInTheirOrder)
{
    HostCall.CallerId = "5551234 FRONT_DESK ";
    HostCall.NextEventMinutes = 95;
    EXPECT_EQ(DataCallFileLine(), "/srv/bbs/EXEBBS.BAT 33600 1 95 /LAPM 5551234 FRONT_DESK");
    HostCall.NextEventMinutes = 0;
    HostCall.CallerId.clear();
    EXPECT_EQ(DataCallFileLine(), "/srv/bbs/EXEBBS.BAT 33600 1 1440 /LAPM N/A");
    EXPECT_EQ(VoiceFileLine(), "/srv/bbs/EXEVOI.BAT 1 57600 /srv/bbs/fax");
}

TEST_F(HandOffLine, DevicePathAsThePortIsOneWord)
{
    Serial.PortId = "/dev/serial/by-id/usb-Modem Co_56k-if00";
    EXPECT_EQ(DataCallFileLine(), "/srv/bbs/EXEBBS.BAT 33600 '/dev/serial/by-id/usb-Modem Co_56k-if00' 1440 /LAPM N/A");
    EXPECT_EQ(VoiceFileLine(), "/srv/bbs/EXEVOI.BAT '/dev/serial/by-id/usb-Modem Co_56k-if00' 57600 /srv/bbs/fax");
}

TEST_F(HandOffLine, PassedHandleReplacesThePort)
{
    Settings.PassPortHandle = true;
    Serial.Handle = 123456789;
    EXPECT_EQ(DataCallFileLine(), "/srv/bbs/EXEBBS.BAT 33600 12345678 1440 /LAPM N/A");
    EXPECT_EQ(VoiceFileLine(), "/srv/bbs/EXEVOI.BAT 12345678 57600 /srv/bbs/fax");
}

TEST_F(HandOffLine, EmptyOrControlOnlyFieldsStayInTheirPlace)
{
    // An empty text keeps its place as an empty word; a caller ID of control
    // bytes alone is no caller ID.
    Settings.ErrorCorrectionText = "";
    HostCall.CallerId = "\x1b\x07";
    EXPECT_EQ(DataCallFileLine(), "/srv/bbs/EXEBBS.BAT 33600 1 1440 '' N/A");
}

} // namespace
