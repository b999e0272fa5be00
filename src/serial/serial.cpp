// The serial port unit: one port per run, kept open until the process ends.
#include "serial/serial.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/log.h"
#include "platform/runend.h"
#include "platform/serialport.h"

PortRecord Serial;
PortInputRecord PortInput;

constexpr std::size_t OutputQueueSize = 512;

// The unit's own state beside the shared record.
struct PortState {
    uint8_t OutputQueue[OutputQueueSize];
    std::size_t OutputCount = 0;
    std::size_t FlushThreshold = OutputQueueSize;
    termios LineSettings{};   // kept between calls; every change is read-modify-write of this copy
    bool OwnDevice = false;   // opened here (not adopted from a parent)
    bool Pseudo = false;      // no modem-status lines: DTR is the line speed, CTS always on
    bool PseudoDtrLow = false;
    speed_t PseudoSpeed = B0; // the speed DTR raise restores
    // A modem hangs up when DTR drops: on a pseudo-terminal whose other end
    // declares no lines, carrier stays off after a DTR drop until the other
    // end sends again.
    bool PseudoHungUp = false;
};

static PortState Port;

void serialinit()
{
    if (Port.OwnDevice && Serial.Handle > 0) PortCloseDevice(Serial.Handle);
    Serial = PortRecord();
    Port.OutputCount = 0;
    Port.FlushThreshold = OutputQueueSize;
    PortInput.Count = 0;
    PortInput.Position = 0;
    std::memset(&Port.LineSettings, 0, sizeof Port.LineSettings);
    Port.OwnDevice = false;
    Port.Pseudo = false;
    Port.PseudoDtrLow = false;
    Port.PseudoSpeed = B0;
    Port.PseudoHungUp = false;
}

// The port's operations as a sysop reads them: the first part of a failure
// label and what the program was doing with the port.
struct PortOperationRow {
    const char* Label;
    const char* Doing;
};
constexpr PortOperationRow PortOperations[] = {
    {"rready/", "reading from the modem"},
    {"sendsbytes", "writing to the modem"},
    {"setdte/", "setting the line's speed and format"},
    {"getdte/", "reading the line's settings"},
    {"hardflowcontrol/", "switching to CTS flow control"},
    {"softflowcontrol/", "switching to XON/XOFF flow control"},
    {"keepline/", "keeping the line up for the next program"},
    {"openport/setcommtimeouts", "setting the line up"},
    {"carrier/", "reading carrier detect"},
    {"cts/", "reading CTS"},
    {"dropdtr/", "dropping DTR"},
    {"raisedtr/", "raising DTR"},
};

// The plain line after a failure of one of the port's own operations; empty
// for other labels (the board host's library reports with this unit's line).
static Text PortFailureDetail(const Text& label, int32_t code)
{
    for (const PortOperationRow& row : PortOperations) {
        if (label.rfind(row.Label, 0) != 0) continue;
        const Text device = Serial.Device.empty() ? Text("port ") + Serial.PortId : Serial.Device;
        Text detail = "Serial port " + device + " failed " + row.Doing + ": " + std::strerror(code);
        if (code == EIO || code == ENXIO || code == ENODEV) detail += " (the modem unplugged or the line gone)";
        return detail;
    }
    return Text();
}

// The failure line, and after it the line a sysop acts on when there is one;
// both go to the log as well.
[[noreturn]] static void PortFailure(const Text& label, int32_t code, const Text& detail)
{
    if (code == 0) code = errno;
    EndPlainLine();   // the failure line starts a line of its own on a batch log
    char report[300];
    std::snprintf(report, sizeof report, "WIN32/ORLIX/UART32: %s [GetLastError=%d] Handle=%d", label.c_str(),
                  static_cast<int>(code), Serial.Handle);
    std::printf("%s\n", report);
    if (!detail.empty()) std::printf("%s\n", detail.c_str());
    std::fflush(stdout);
    logwrite(report);
    if (!detail.empty()) logwrite(detail);
    // A port failure is a failure: errorlevel 1, never the 0 of a run that
    // went well. The run's cleanup follows, "Shutdown" in the log.
    EndRun(PortFailureErrorlevel);
}

void portfail(const Text& label, int32_t code)
{
    if (code == 0) code = errno;
    PortFailure(label, code, PortFailureDetail(label, code));
}

void portfail(const Text& label, int32_t code, const Text& detail)
{
    PortFailure(label, code, detail);
}

// A port that cannot be opened: the device path, the system's own error
// text and, for a port another program holds by its lock file, that
// program's process; or what is wrong with the port setting itself.
[[noreturn]] static void PortOpenFailed(const char* label, const Text& portId, int code)
{
    Text detail;
    const Text variable = "ORLIX_COM" + portId;
    const char* named = portId.empty() || portId[0] == '/' ? nullptr : std::getenv(variable.c_str());
    if (named != nullptr && named[0] == '\0') {
        detail = variable + " is set but empty: it must name the serial device of port " + portId;
    } else if (PortOpenFailure.Device.empty()) {
        detail = "Port " + portId + " names no serial device: PO takes a port number, H and a handle, or a device path";
    } else {
        detail = "Serial port " + PortOpenFailure.Device + ": " + std::strerror(code);
        if (PortOpenFailure.LockHolder > 0)
            detail += ", locked by process " + NumberToText(PortOpenFailure.LockHolder) + " (" + PortOpenFailure.LockFile + ")";
        else if (code == EBUSY)
            detail += ", in use by another program";
    }
    PortFailure(label, code, detail);
}

void TakePortText(const Text& portText)
{
    // A device path keeps its case and its length: a cut path names another
    // device. It is the PortId the log and the hand-off lines carry; the
    // status screen's 8 columns show the device's own name.
    const bool path = !portText.empty() && portText[0] == '/';
    Text text = path ? portText : UpperCase(portText);
    Serial.PortText = CutText(path ? text.substr(text.rfind('/') + 1) : text, 8);
    Serial.DteShift = true;
    Serial.ForceDteShift = false;
    if (!text.empty() && text.back() == '!') {
        text.pop_back();
        Serial.DteShift = false;
    }
    if (!text.empty() && text.back() == '-') {
        text.pop_back();
        Serial.ForceDteShift = true;
    }
    Serial.PortId = path ? text : CutText(text, 8);
    Serial.PortDefined = true;
}

void ApplyPortText(const Text& portText)
{
    TakePortText(portText);
    openport(Serial.PortId);
}

// The settings as they go to the port: on a pseudo-terminal with DTR low the
// line speed stays 0, the hang-up signal of such a line.
static void WriteLineSettings(const char* label)
{
    termios out = Port.LineSettings;
    if (Port.Pseudo && Port.PseudoDtrLow) {
        cfsetispeed(&out, B0);
        cfsetospeed(&out, B0);
    }
    if (PortWriteSettings(Serial.Handle, out) != 0) portfail(label, errno);
}

// Binary transfer: no echo, no line editing, no character translation, no
// signals; the modem-control lines do not gate reading. Speed, character
// format and flow control are left as they are.
static void MakeBinary(termios& t)
{
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                   IXANY | IXOFF | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void openport(const Text& portId)
{
    if (!portId.empty() && portId[0] == 'H') {
        int32_t handle = TextToNumber(TextFrom(portId, 2));
        if (handle < 1) portfail("openport/invalid H-handle passed", EBADF);
        Serial.Handle = handle;
        Serial.Device = "descriptor " + NumberToText(handle);
        Port.OwnDevice = false;
    } else {
        const Text device = PortDevicePath(portId);
        int fd = PortOpenDevice(device);
        if (fd < 0) PortOpenFailed("openport/createfile", portId, errno);
        Serial.Handle = fd;
        Serial.Device = device;   // as the setting names it
        Port.OwnDevice = true;
    }
    if (tcgetattr(Serial.Handle, &Port.LineSettings) != 0) {
        if (Port.OwnDevice) PortOpenFailed("openport/getcommstate", portId, errno);   // not a serial device
        portfail("openport/getcommstate", errno);
    }
    Port.Pseudo = PortIsPseudo(Serial.Handle);
    Port.PseudoDtrLow = Port.Pseudo && cfgetospeed(&Port.LineSettings) == B0;
    Port.PseudoSpeed = cfgetospeed(&Port.LineSettings);
    if (Port.PseudoSpeed == B0) Port.PseudoSpeed = B19200;
    if (Port.PseudoDtrLow) {
        cfsetispeed(&Port.LineSettings, Port.PseudoSpeed);
        cfsetospeed(&Port.LineSettings, Port.PseudoSpeed);
    }
    // The read wait itself is poll()'s; here the line becomes binary.
    MakeBinary(Port.LineSettings);
    // A port of our own hangs up on its last close (DTR drops) unless a call
    // is handed on (keepline), whatever an earlier run left behind.
    if (Port.OwnDevice) Port.LineSettings.c_cflag |= HUPCL;
    WriteLineSettings("openport/setcommtimeouts");
}

int32_t getdte()
{
    termios now;
    if (tcgetattr(Serial.Handle, &now) != 0) portfail("getdte/gcs", errno);
    if (Port.Pseudo && Port.PseudoDtrLow) {
        // DTR is down on a pseudo-terminal: the port runs at the speed DTR raise restores.
        cfsetispeed(&now, Port.PseudoSpeed);
        cfsetospeed(&now, Port.PseudoSpeed);
    }
    Port.LineSettings = now;
    return PortSpeedValue(cfgetospeed(&Port.LineSettings));
}

void setdte(int32_t speed)
{
    termios& t = Port.LineSettings;
    speed_t code;
    // A speed the port has no code for leaves the speed as it is; getdte
    // then reports what the port really runs at.
    if (speed > 0 && PortSpeedCode(speed, code)) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        Port.PseudoSpeed = code;
    }
    MakeBinary(t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CS8;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    // DTR and RTS are held on.
    Port.PseudoDtrLow = false;
    WriteLineSettings("setdte/scs");
    if (!Port.Pseudo) {
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (ioctl(Serial.Handle, TIOCMBIS, &lines) != 0) portfail("setdte/scs", errno);
    }
}

void hardflowcontrol()
{
    termios& t = Port.LineSettings;
    if ((t.c_cflag & CRTSCTS) != 0 && (t.c_iflag & IXON) == 0) return;
    t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~IXON;
    WriteLineSettings("hardflowcontrol/scs");
}

void softflowcontrol()
{
    termios& t = Port.LineSettings;
    if ((t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & IXON) != 0) return;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag |= IXON;
    WriteLineSettings("softflowcontrol/scs");
}

void putbyte(uint8_t b)
{
    Port.OutputQueue[Port.OutputCount++] = b;
    if (Port.OutputCount >= Port.FlushThreshold) sendsbytes();
}

void sendsbytes()
{
    if (Port.OutputCount > 0) {
        bool waitFailed = false;
        int error = PortWriteAll(Serial.Handle, Port.OutputQueue, Port.OutputCount, waitFailed);
        if (error != 0) portfail(waitFailed ? "sendsbytes/gor" : "sendsbytes/writefile", error);
        Serial.BytesWritten += Port.OutputCount;
    }
    Port.OutputCount = 0;
}

// True when a byte is in the input buffer; an empty buffer is refilled with
// what the modem has sent, without waiting (`readable`: a wait has just found
// the port readable, so it is read without looking first).
static bool FillInput(bool readable = false)
{
    if (PortInput.Position < PortInput.Count) return true;
    bool waitFailed = false;
    long n = readable ? PortReadReady(Serial.Handle, PortInput.Buffer, PortInputSize)
                      : PortReadWait(Serial.Handle, PortInput.Buffer, PortInputSize, 0, waitFailed);
    if (n < 0) portfail(waitFailed ? "rready/gor" : "rready/readfile", errno);
    PortInput.Position = 0;
    PortInput.Count = static_cast<std::size_t>(n);
    if (n > 0) Port.PseudoHungUp = false;
    return n > 0;
}

bool rready()
{
    return FillInput();
}

bool rwait(int64_t deadline)
{
    // A byte already in the port ends the wait's poll at once.
    if (PortInput.Position < PortInput.Count) return true;
    const int woke = inputwait(Serial.Handle, deadline);
    if (woke == InputFailed) portfail("rready/gor", errno);
    return woke == InputReady && FillInput(true);
}

bool readbyte(uint8_t& b)
{
    return rready() && takebyte(b);
}


bool peekbyte(uint8_t& b)
{
    if (!readbyte(b)) return false;
    if (PortInput.Count == 0) {
        PortInput.Buffer[0] = b;
        PortInput.Count = 1;
        PortInput.Position = 0;
    } else {
        PortInput.Position--;
    }
    return true;
}

static int ModemLines(const char* label)
{
    int lines = 0;
    if (ioctl(Serial.Handle, TIOCMGET, &lines) != 0) portfail(label, errno);
    return lines;
}

bool carrier()
{
    if (Port.Pseudo) {
        unsigned short lines = 0;
        if (!PortPeerPresent(Serial.Handle)) return false;
        if (PortPeerLines(Serial.Handle, lines)) return (lines & PeerLineCarrier) != 0;
        return !Port.PseudoDtrLow && !Port.PseudoHungUp;
    }
    return (ModemLines("carrier/gcms") & TIOCM_CAR) != 0;
}

bool cts()
{
    if (Port.Pseudo) {
        unsigned short lines = 0;
        if (PortPeerLines(Serial.Handle, lines)) return (lines & PeerLineCts) != 0;
        return true;
    }
    return (ModemLines("cts/gcms") & TIOCM_CTS) != 0;
}

void dropdtr()
{
    if (Port.Pseudo) {
        Port.PseudoDtrLow = true;
        Port.PseudoHungUp = true;
        WriteLineSettings("dropdtr/ecf");
        return;
    }
    int lines = TIOCM_DTR;
    if (ioctl(Serial.Handle, TIOCMBIC, &lines) != 0) portfail("dropdtr/ecf", errno);
}

void keepline()
{
    if (Serial.Handle <= 0) return;
    Port.LineSettings.c_cflag &= ~HUPCL;
    WriteLineSettings("keepline/scs");
}

void raisedtr()
{
    if (Port.Pseudo) {
        Port.PseudoDtrLow = false;
        WriteLineSettings("raisedtr/ecf");
        return;
    }
    int lines = TIOCM_DTR;
    if (ioctl(Serial.Handle, TIOCMBIS, &lines) != 0) portfail("raisedtr/ecf", errno);
}
