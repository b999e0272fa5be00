// The serial unit against a real pseudo-terminal: this process holds the
// master side and plays the modem.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child.h"
#include "console/console.h"
#include "filetext.h"
#include "modemsim.h"
#include "platform/serialport.h"
#include "platform/terminal.h"
#include "serial/serial.h"

namespace {

class SerialPty : public ::testing::Test {
protected:
    int Master = -1;
    std::string Slave;
    std::string LockDir;

    void SetUp() override
    {
        serialinit();
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(grantpt(Master), 0);
        ASSERT_EQ(unlockpt(Master), 0);
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        Slave = ptsname(Master);
        LockDir = MakeTempDir("orlix-serial");
        setenv("ORLIX_COM2", Slave.c_str(), 1);
        setenv("ORLIX_LOCKDIR", LockDir.c_str(), 1);
    }

    void TearDown() override
    {
        serialinit();
        if (Master >= 0) close(Master);
    }

    std::string LockFile() const
    {
        return LockDir + "/LCK.." + Slave.substr(Slave.rfind('/') + 1);
    }

    // What the program sent, waiting up to ms for it.
    std::string FromPort(int ms = 200)
    {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{Master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                ssize_t n = read(Master, buf, sizeof buf);
                if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    void ToPort(const std::string& bytes)
    {
        ASSERT_EQ(write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Let the line discipline take the bytes in.
        usleep(30000);
    }

    termios LineAsSeen() const
    {
        termios t{};
        tcgetattr(Master, &t);
        return t;
    }

    void DeclareLines(unsigned short lines)
    {
        winsize w{};
        w.ws_row = 25;
        w.ws_col = 80;
        w.ws_xpixel = PeerLinesMagic;
        w.ws_ypixel = lines;
        ioctl(Master, TIOCSWINSZ, &w);
    }
};

TEST_F(SerialPty, PortTextGrammar)
{
    struct Case {
        const char* Text;
        const char* PortText;
        const char* PortId;
        bool DteShift;
        bool ForceDteShift;
    };
    const Case cases[] = {
        {"2", "2", "2", true, false},
        {"2!", "2!", "2", false, false},
        {"2-", "2-", "2", true, true},
        {"2-!", "2-!", "2", false, true},
        {"0000002-!", "0000002-", "0000002", false, true},   // PortText keeps 8 characters
    };
    setenv("ORLIX_COM0000002", Slave.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        serialinit();
        ApplyPortText(c.Text);
        EXPECT_EQ(Serial.PortText, c.PortText);
        EXPECT_EQ(Serial.PortId, c.PortId);
        EXPECT_EQ(Serial.DteShift, c.DteShift);
        EXPECT_EQ(Serial.ForceDteShift, c.ForceDteShift);
        EXPECT_TRUE(Serial.PortDefined);
        EXPECT_GT(Serial.Handle, 0);
    }
}

TEST_F(SerialPty, HandleTextAdoptsTheDescriptorUnchanged)
{
    int fd = open(Slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GT(fd, 0);
    ApplyPortText("h" + std::to_string(fd) + "!");
    EXPECT_EQ(Serial.PortId, "H" + std::to_string(fd));
    EXPECT_EQ(Serial.Handle, fd);
    EXPECT_FALSE(Serial.DteShift);
    EXPECT_NE(access(LockFile().c_str(), F_OK), 0) << "an adopted port is the parent's to lock";
    putbyte('x');
    sendsbytes();
    EXPECT_EQ(FromPort(), "x");
    serialinit();
    close(fd);
}

// A refused open ends the run with the failure line and, where there is
// something to mend, one line saying what: the device and the system's own
// words, or what is wrong with the port setting.
TEST_F(SerialPty, RefusedOpensEndTheRunWithTheFailureLineAndWhatToMend)
{
    setenv("ORLIX_COM7", "/nonexistent/ttyUSB9", 1);
    setenv("ORLIX_COM5", "", 1);
    struct Case {
        const char* Text;
        const char* Lines;
    };
    const Case cases[] = {
        {"H0", "WIN32/ORLIX/UART32: openport/invalid H-handle passed [GetLastError=9] Handle=0\n"},
        {"7", "WIN32/ORLIX/UART32: openport/createfile [GetLastError=2] Handle=0\n"
              "Serial port /nonexistent/ttyUSB9: No such file or directory\n"},
        {"/nonexistent/ttyACM0!", "WIN32/ORLIX/UART32: openport/createfile [GetLastError=2] Handle=0\n"
                                  "Serial port /nonexistent/ttyACM0: No such file or directory\n"},
        {"5", "WIN32/ORLIX/UART32: openport/createfile [GetLastError=2] Handle=0\n"
              "ORLIX_COM5 is set but empty: it must name the serial device of port 5\n"},
        {"X", "WIN32/ORLIX/UART32: openport/createfile [GetLastError=2] Handle=0\n"
              "Port X names no serial device: PO takes a port number, H and a handle, or a device path\n"},
        {"/dev/null", "WIN32/ORLIX/UART32: openport/getcommstate [GetLastError=25] Handle=3\n"
                      "Serial port /dev/null: Inappropriate ioctl for device\n"},
        {"H999", "WIN32/ORLIX/UART32: openport/getcommstate [GetLastError=9] Handle=999\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        ChildResult r = RunInChild([&] {
            // The descriptor a failed open would get is the lowest free one.
            for (int fd = 3; fd < 64; ++fd) close(fd);
            ApplyPortText(c.Text);
        });
        EXPECT_EQ(r.ExitCode, PortFailureErrorlevel);
        EXPECT_EQ(r.Output, c.Lines);
    }
    unsetenv("ORLIX_COM5");
    unsetenv("ORLIX_COM7");
}

// A device path keeps its case and length as PortId (the log and the
// hand-off lines carry it); the suffixes work as after a number; the status
// screen shows the device's own name.
TEST_F(SerialPty, PortGivenAsADevicePath)
{
    const std::string link = LockDir + "/by-id/usb-Modem_Maker_Fax-Modem_0123456789-if00";
    std::filesystem::create_directories(LockDir + "/by-id");
    ASSERT_EQ(symlink(Slave.c_str(), link.c_str()), 0);
    ApplyPortText(link + "-!");
    EXPECT_EQ(Serial.PortId, link);
    EXPECT_EQ(Serial.PortText, "usb-Mode");
    EXPECT_FALSE(Serial.DteShift);
    EXPECT_TRUE(Serial.ForceDteShift);
    // The lock is the device's, whatever name led to it.
    EXPECT_EQ(ReadFileText(LockFile()).size(), 11u);
    putbyte('x');
    sendsbytes();
    EXPECT_EQ(FromPort(), "x");
    serialinit();

    ApplyPortText(Slave);
    EXPECT_EQ(Serial.PortId, Slave);
    EXPECT_TRUE(Serial.DteShift);
    EXPECT_FALSE(Serial.ForceDteShift);
}

TEST_F(SerialPty, OutputQueueIsWrittenWhenFullOrBySendsbytes)
{
    ApplyPortText("2");
    setdte(19200);
    for (int i = 0; i < 511; i++) putbyte(static_cast<uint8_t>(i));
    EXPECT_EQ(FromPort(150), "") << "511 bytes stay queued";
    putbyte(0xFF);
    std::string got = FromPort();
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(static_cast<uint8_t>(got[510]), 510 % 256);
    EXPECT_EQ(static_cast<uint8_t>(got[511]), 0xFF);

    sendsbytes();   // empty queue: nothing goes out
    EXPECT_EQ(FromPort(100), "");

    putbyte('A');   // the queue starts again after a full write
    EXPECT_EQ(FromPort(100), "");
    sendsbytes();
    EXPECT_EQ(FromPort(), "A");
}

TEST_F(SerialPty, LargeBlocksGoOutWhole)
{
    // More than the pseudo-terminal holds at once: the write waits for room.
    ApplyPortText("2");
    setdte(19200);
    std::string sent;
    for (int i = 0; i < 64 * 512; i++) sent += static_cast<char>('a' + i % 26);
    std::string got;
    std::thread reader([&] { got = FromPort(1500); });
    for (char c : sent) putbyte(static_cast<uint8_t>(c));
    sendsbytes();
    reader.join();
    EXPECT_EQ(got, sent);
}

long MsSinceStart(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Reads never wait; rwait waits to its deadline on a silent line and ends as
// soon as the modem's bytes come. (Only bounds far from the times the
// waits are given are checked, so that a busy machine cannot fail it.)
TEST_F(SerialPty, WaitsEndOnTheModemsBytesOrTheirDeadline)
{
    ApplyPortText("2");
    setdte(19200);
    uint8_t b = 0;
    EXPECT_FALSE(rready());
    EXPECT_FALSE(readbyte(b));

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rwait(monoms() + 300));
    EXPECT_GE(MsSinceStart(start), 300);

    start = std::chrono::steady_clock::now();
    std::thread modem([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ToPort("K");
    });
    EXPECT_TRUE(rwait(monoms() + 20000));
    modem.join();
    EXPECT_LT(MsSinceStart(start), 10000);
    ASSERT_TRUE(readbyte(b));
    EXPECT_EQ(b, 'K');
    // A deadline that has passed only takes what is there.
    ToPort("L");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(rwait(monoms() - 1));
    EXPECT_TRUE(readbyte(b));
    EXPECT_EQ(b, 'L');
}

// A termination signal ends a wait at once: one that comes while the wait
// sleeps, and one that came just before it began (no time-out to sit out).
TEST_F(SerialPty, ATerminationSignalEndsTheWait)
{
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "signal before the wait" : "signal during the wait");
        ChildResult r = RunInChild(
            [this, before] {
                InstallTerminationHandlers();
                ApplyPortText("2");
                setdte(19200);
                std::thread sender;
                if (before)
                    kill(getpid(), SIGTERM);
                else
                    sender = std::thread([] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        kill(getpid(), SIGTERM);
                    });
                const auto start = std::chrono::steady_clock::now();
                const bool byte = rwait(monoms() + 30000);
                if (sender.joinable()) sender.join();
                std::printf("byte %d signals %d waited-long %d\n", byte ? 1 : 0, TerminationSignalCount(),
                            MsSinceStart(start) >= 15000 ? 1 : 0);
                std::fflush(stdout);
                _exit(0);
            },
            ChildOptions{ChildCatch::Stdout, 60});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(r.Output, "byte 0 signals 1 waited-long 0\n");
    }
}

TEST_F(SerialPty, BufferedBytesAreTakenWithoutTouchingThePort)
{
    // The other end goes away after three bytes arrived: what was read stays
    // readable, and only the next read of the port ends the run.
    ApplyPortText("2");
    setdte(19200);
    ToPort("ABC");
    uint8_t b = 0;
    ASSERT_TRUE(readbyte(b));
    EXPECT_EQ(b, 'A');
    close(Master);
    Master = -1;
    std::string seen;
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(rready());
        ASSERT_TRUE(readbyte(b));
        seen += static_cast<char>(b);
    }
    EXPECT_EQ(seen, "BC");
    ChildResult r = RunInChild([] { rready(); });
    EXPECT_EQ(r.ExitCode, PortFailureErrorlevel);
    EXPECT_EQ(r.Output.rfind("WIN32/ORLIX/UART32: rready/readfile [GetLastError=5] Handle=", 0), 0u) << r.Output;
}

TEST_F(SerialPty, PeekedByteIsReadAgain)
{
    ApplyPortText("2");
    setdte(19200);
    struct Case {
        const char* Arrives;
        int ReadFirst;      // bytes taken before the peek
        char Peeked;
        const char* Then;   // what readbyte gives after the peek
    };
    const Case cases[] = {
        {"Q", 0, 'Q', "Q"},    // the only byte of its buffer
        {"PQ", 0, 'P', "PQ"},  // not the last
        {"PQ", 1, 'Q', "Q"},   // the last after others were taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arrives);
        ToPort(c.Arrives);
        uint8_t b = 0;
        for (int i = 0; i < c.ReadFirst; i++) ASSERT_TRUE(readbyte(b));
        ASSERT_TRUE(peekbyte(b));
        EXPECT_EQ(b, static_cast<uint8_t>(c.Peeked));
        std::string then;
        while (readbyte(b)) then += static_cast<char>(b);
        EXPECT_EQ(then, c.Then);
    }
    uint8_t b = 0;
    EXPECT_FALSE(peekbyte(b)) << "nothing to peek on a silent line";
}

TEST_F(SerialPty, SetdteMakesARawEightBitLineAndGetdteReportsTheRealSpeed)
{
    ApplyPortText("2");
    setdte(19200);
    EXPECT_EQ(getdte(), 19200);
    setdte(57600);
    EXPECT_EQ(getdte(), 57600);
    termios t = LineAsSeen();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXOFF | ISTRIP), 0u);
    // A speed the port has no setting for: the port stays where it was.
    setdte(12345);
    EXPECT_EQ(getdte(), 57600);
    // Bytes pass unchanged both ways (XON and XOFF too, without software flow control).
    hardflowcontrol();
    ToPort(std::string("\r\n\x11\x13\xff\x00", 6));
    std::string in;
    uint8_t b = 0;
    while (readbyte(b)) in += static_cast<char>(b);
    EXPECT_EQ(in, std::string("\r\n\x11\x13\xff\x00", 6));
    for (char c : std::string("AT\r\n\xff", 5)) putbyte(static_cast<uint8_t>(c));
    sendsbytes();
    EXPECT_EQ(FromPort(), std::string("AT\r\n\xff", 5));
}

TEST_F(SerialPty, FlowControlIsWrittenOnlyWhenItChanges)
{
    ApplyPortText("2");
    setdte(19200);
    hardflowcontrol();
    long before = PortSettingsWrites;
    hardflowcontrol();
    EXPECT_EQ(PortSettingsWrites, before);
    softflowcontrol();
    EXPECT_EQ(PortSettingsWrites, before + 1);
    softflowcontrol();
    EXPECT_EQ(PortSettingsWrites, before + 1);
    EXPECT_NE(LineAsSeen().c_iflag & IXON, 0u);
    EXPECT_EQ(LineAsSeen().c_cflag & CRTSCTS, 0u);
    hardflowcontrol();
    hardflowcontrol();
    EXPECT_EQ(PortSettingsWrites, before + 2);
    termios t = LineAsSeen();
    EXPECT_EQ(t.c_iflag & IXON, 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    setdte(38400);   // speed changes keep the flow control
    EXPECT_NE(LineAsSeen().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(LineAsSeen().c_iflag & IXON, 0u);
}

TEST_F(SerialPty, XoffPausesTransmissionOnlyUnderSoftwareFlowControl)
{
    ApplyPortText("2");
    setdte(19200);
    softflowcontrol();
    ToPort("\x13");
    usleep(200000);   // the XOFF must have stopped the line before anything is sent
    std::thread sender([] {
        for (char c : std::string("PAUSED")) putbyte(static_cast<uint8_t>(c));
        sendsbytes();
    });
    EXPECT_EQ(FromPort(300), "") << "held by XOFF";
    ToPort("\x11");
    EXPECT_EQ(FromPort(), "PAUSED");
    sender.join();

    hardflowcontrol();
    ToPort("\x13");
    for (char c : std::string("FLOWS")) putbyte(static_cast<uint8_t>(c));
    sendsbytes();
    EXPECT_EQ(FromPort(), "FLOWS");
    uint8_t b = 0;
    ASSERT_TRUE(readbyte(b)) << "without XON/XOFF the byte is data";
    EXPECT_EQ(b, 0x13);
}

TEST_F(SerialPty, DtrOnAPseudoTerminalIsTheLineSpeed)
{
    ApplyPortText("2");
    setdte(38400);
    EXPECT_TRUE(carrier());
    EXPECT_TRUE(cts());
    dropdtr();
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(LineAsSeen())), static_cast<speed_t>(B0));
    EXPECT_FALSE(carrier());
    EXPECT_EQ(getdte(), 38400) << "the DTE speed is kept while DTR is down";
    softflowcontrol();   // settings written while DTR is down keep it down
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(LineAsSeen())), static_cast<speed_t>(B0));
    raisedtr();
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(LineAsSeen())), static_cast<speed_t>(B38400));
    EXPECT_FALSE(carrier()) << "the modem hung up when DTR dropped";
    ToPort("\r\nOK\r\n");
    uint8_t b = 0;
    EXPECT_TRUE(readbyte(b));
    EXPECT_TRUE(carrier()) << "the other end speaks again";
}

TEST_F(SerialPty, LinesDeclaredByTheOtherEnd)
{
    ApplyPortText("2");
    setdte(19200);
    DeclareLines(PeerLineCts);
    EXPECT_FALSE(carrier());
    EXPECT_TRUE(cts());
    DeclareLines(PeerLineCarrier);
    EXPECT_TRUE(carrier());
    EXPECT_FALSE(cts());
    dropdtr();
    raisedtr();
    EXPECT_TRUE(carrier()) << "a modem that keeps carrier after a DTR drop";
}

TEST_F(SerialPty, OtherEndGoneEndsTheRun)
{
    ApplyPortText("2");
    setdte(19200);
    int handle = Serial.Handle;
    close(Master);
    Master = -1;
    EXPECT_FALSE(carrier());
    struct Case {
        const char* Name;
        std::function<void()> Body;
        const char* Label;
    };
    const Case cases[] = {
        {"read", [] { rready(); }, "rready/readfile [GetLastError=5]"},
        {"write", [] { putbyte('x'); sendsbytes(); }, "sendsbytes/writefile [GetLastError=5]"},
        {"settings", [] { getdte(); }, "getdte/gcs [GetLastError="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto start = std::chrono::steady_clock::now();
        ChildResult r = RunInChild(c.Body);
        EXPECT_EQ(r.ExitCode, PortFailureErrorlevel);
        EXPECT_EQ(r.Output.rfind(std::string("WIN32/ORLIX/UART32: ") + c.Label, 0), 0u) << r.Output;
        EXPECT_NE(r.Output.find("Handle=" + std::to_string(handle) + "\n"), std::string::npos) << r.Output;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "no spinning";
    }
}

TEST_F(SerialPty, LineGoneWhileAWriteWaitsEndsTheRunWithTheWaitsLine)
{
    // An adopted descriptor that does not block: XOFF holds the line, the
    // write waits for room, and the other end goes away meanwhile.
    std::thread closer([this] {
        usleep(500000);
        close(Master);
    });
    ChildResult r = RunInChild([this] {
        int fd = open(Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ApplyPortText("H" + std::to_string(fd));
        setdte(19200);
        softflowcontrol();
        if (write(Master, "\x13", 1) != 1) _exit(21);
        usleep(100000);
        close(Master);
        for (int i = 0; i < 100; i++) putbyte('x');
        sendsbytes();
        std::printf("written\n");
    });
    closer.join();
    Master = -1;
    EXPECT_EQ(r.ExitCode, PortFailureErrorlevel);
    EXPECT_EQ(r.Output.rfind("WIN32/ORLIX/UART32: sendsbytes/gor [GetLastError=5] Handle=", 0), 0u) << r.Output;
}

TEST_F(SerialPty, LockFileHoldsThePidAndGoesAtExit)
{
    int fromChild[2], toChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t holder = fork();
    if (holder == 0) {
        ApplyPortText("2");
        char c = 'o';
        if (write(fromChild[1], &c, 1) != 1) _exit(3);
        if (read(toChild[0], &c, 1) != 1) _exit(4);
        std::exit(c == 'q' ? 0 : 5);
    }
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(holder));
    EXPECT_EQ(ReadFileText(LockFile()), expected);

    // A second process on the same port fails like a missing port, also
    // when it looks in another lock directory (the port itself is taken).
    for (const std::string& dir : {LockDir, MakeTempDir("orlix-serial-other")}) {
        SCOPED_TRACE(dir);
        setenv("ORLIX_LOCKDIR", dir.c_str(), 1);
        ChildResult second = RunInChild([] { ApplyPortText("2"); });
        EXPECT_EQ(second.ExitCode, PortFailureErrorlevel);
        // Through the lock file the holder is named; in another lock
        // directory the port itself is found taken.
        const std::string held = dir == LockDir ? ", locked by process " + std::to_string(holder) + " (" + LockFile() + ")"
                                                : ", in use by another program";
        EXPECT_EQ(second.Output, "WIN32/ORLIX/UART32: openport/createfile [GetLastError=16] Handle=0\n"
                                 "Serial port " + Slave + ": Device or resource busy" + held + "\n");
    }
    setenv("ORLIX_LOCKDIR", LockDir.c_str(), 1);
    EXPECT_EQ(ReadFileText(LockFile()), expected) << "the holder's lock stays";

    c = 'q';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(access(LockFile().c_str(), F_OK), 0) << "the lock goes with the process";
    for (int fd : {fromChild[0], fromChild[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(SerialPty, LockGoesWhenAPortFailureEndsTheRun)
{
    // The child has a line of its own, whose other end it closes.
    ChildResult r = RunInChild([] {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(20);
        setenv("ORLIX_COM2", ptsname(master), 1);
        ApplyPortText("2");
        std::printf("%s\n", PortLockPath().c_str());
        close(master);
        rready();
    });
    EXPECT_EQ(r.ExitCode, PortFailureErrorlevel);
    std::size_t end = r.Output.find('\n');
    ASSERT_NE(end, std::string::npos);
    std::string lock = r.Output.substr(0, end);
    EXPECT_EQ(lock.rfind(LockDir + "/LCK..", 0), 0u) << lock;
    EXPECT_NE(r.Output.find("WIN32/ORLIX/UART32: rready/readfile"), std::string::npos) << r.Output;
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the lock goes with a port failure";
}

TEST_F(SerialPty, StaleLockIsCleared)
{
    // A process number that no process has.
    pid_t gone = 4000000;
    while (kill(gone, 0) == 0 || errno != ESRCH) gone--;
    struct Case {
        const char* Name;
        std::string Content;
    };
    char stale[16];
    std::snprintf(stale, sizeof stale, "%10d\n", static_cast<int>(gone));
    const Case cases[] = {{"dead process", stale}, {"no number", "garbage\n"}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        serialinit();
        WriteHomeFile(LockDir, LockFile().substr(LockDir.size() + 1), c.Content);
        ApplyPortText("2");
        char mine[16];
        std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
        EXPECT_EQ(ReadFileText(LockFile()), mine);
    }
    serialinit();
    EXPECT_NE(access(LockFile().c_str(), F_OK), 0);
}

TEST_F(SerialPty, LockIsWrittenThroughNoPlantedLink)
{
    // Someone links the lock's temporary name to a file of theirs: the file
    // stays as it was and the lock is made all the same.
    const std::string victim = LockDir + "/precious";
    WriteHomeFile(LockDir, "precious", "keep me\n");
    const std::string temp = LockDir + "/LTMP." + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
    ApplyPortText("2");
    EXPECT_EQ(ReadFileText(victim), "keep me\n");
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(ReadFileText(LockFile()), mine);
    EXPECT_NE(access(temp.c_str(), F_OK), 0) << "no temporary name left";
}

TEST_F(SerialPty, LiveLockOfAnotherProcessRefusesThePort)
{
    // The lock names this test process; the child that tries the port is another one.
    char live[16];
    std::snprintf(live, sizeof live, "%10d\n", static_cast<int>(getpid()));
    WriteHomeFile(LockDir, LockFile().substr(LockDir.size() + 1), live);
    ChildResult r = RunInChild([] { ApplyPortText("2"); });
    EXPECT_EQ(r.Output, "WIN32/ORLIX/UART32: openport/createfile [GetLastError=16] Handle=0\n"
                        "Serial port " + Slave + ": Device or resource busy, locked by process " +
                            std::to_string(getpid()) + " (" + LockFile() + ")\n");
    EXPECT_EQ(ReadFileText(LockFile()), live);
    unlink(LockFile().c_str());
}

TEST(SerialDevices, PortIdNamesTheDevice)
{
    unsetenv("ORLIX_COM3");
    EXPECT_EQ(PortDevicePath("3"), "/dev/ttyS2");
    EXPECT_EQ(PortDevicePath("1"), "/dev/ttyS0");
    EXPECT_EQ(PortDevicePath("0"), "");
    EXPECT_EQ(PortDevicePath("A"), "");
    setenv("ORLIX_COM3", "/dev/ttyUSB0", 1);
    EXPECT_EQ(PortDevicePath("3"), "/dev/ttyUSB0");
    unsetenv("ORLIX_COM3");
}

}  // namespace
