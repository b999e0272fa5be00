#include "platform/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

long PortSettingsWrites = 0;

// Speeds the port can be set to: bit/s, termios code.
struct SpeedRow {
    int32_t BitsPerSecond;
    speed_t Code;
};

static const SpeedRow SpeedTable[] = {
    {0, B0},           {50, B50},         {75, B75},           {110, B110},
    {134, B134},       {150, B150},       {200, B200},         {300, B300},
    {600, B600},       {1200, B1200},     {1800, B1800},       {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool PortSpeedCode(int32_t bitsPerSecond, speed_t& code)
{
    for (const SpeedRow& row : SpeedTable) {
        if (row.BitsPerSecond == bitsPerSecond) {
            code = row.Code;
            return true;
        }
    }
    return false;
}

int32_t PortSpeedValue(speed_t code)
{
    for (const SpeedRow& row : SpeedTable) {
        if (row.Code == code) return row.BitsPerSecond;
    }
    return 0;
}

PortOpenReport PortOpenFailure;

Text PortDevicePath(const Text& portId)
{
    // A device path names itself.
    if (!portId.empty() && portId[0] == '/') return portId;
    const char* named = std::getenv(("ORLIX_COM" + portId).c_str());
    if (named != nullptr) return named;   // set but empty: no device (the caller says so)
    if (portId.empty() || portId.size() > 6) return Text();
    for (char c : portId) {
        if (c < '0' || c > '9') return Text();
    }
    int number = std::atoi(portId.c_str());
    if (number < 1) return Text();
    return "/dev/ttyS" + std::to_string(number - 1);
}

// The lock file of this process, kept as a plain character array so that
// removing it needs nothing but unlink().
static char LockPath[PATH_MAX];
static bool LockExitHooked = false;

void PortReleaseLock()
{
    if (LockPath[0] != '\0') {
        unlink(LockPath);
        LockPath[0] = '\0';
    }
}

Text PortLockPath()
{
    return LockPath;
}

static Text LockDirectory()
{
    const char* dir = std::getenv("ORLIX_LOCKDIR");
    Text d = (dir != nullptr && dir[0] != '\0') ? dir : "/var/lock";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// The process named in a lock file, 0 when the file holds no number.
static long LockOwner(const Text& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    return pid > 0 ? pid : 0;
}

enum LockResult { LockTaken, LockHeld, LockUnavailable };

// Makes the UUCP lock file for a device: "%10d\n" written to a temporary
// file and linked into place, so that no reader ever sees a half-written
// lock. A lock whose process is gone is removed and the link tried again.
static LockResult TakeLock(const Text& device)
{
    Text dir = LockDirectory();
    mkdir(dir.c_str(), 0755);
    Text base = device;
    std::size_t slash = base.rfind('/');
    if (slash != Text::npos) base = base.substr(slash + 1);
    Text name = dir + "/LCK.." + base;
    Text temp = dir + "/LTMP." + std::to_string(getpid());
    if (name.size() >= sizeof LockPath) return LockUnavailable;

    // The lock directory is open to every user: the temporary file must be
    // a new file of our own, never one (or a link) someone put there. One
    // left by an earlier process of the same number is removed first.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        unlink(temp.c_str());
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) return LockUnavailable;
    char content[16];
    int length = std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(getpid()));
    bool written = ::write(fd, content, length) == length;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        return LockUnavailable;
    }

    LockResult result = LockUnavailable;
    for (int attempt = 0; attempt < 5; attempt++) {
        if (link(temp.c_str(), name.c_str()) == 0) {
            result = LockTaken;
            break;
        }
        if (errno != EEXIST) break;
        long owner = LockOwner(name);
        if (owner > 0 && owner != getpid() && (kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM)) {
            result = LockHeld;
            PortOpenFailure.LockHolder = owner;
            PortOpenFailure.LockFile = name;
            break;
        }
        // The owner is gone (or the file names no process): a stale lock.
        unlink(name.c_str());
    }
    unlink(temp.c_str());
    if (result == LockTaken) {
        std::memcpy(LockPath, name.c_str(), name.size() + 1);
        if (!LockExitHooked) {
            LockExitHooked = true;
            std::atexit(PortReleaseLock);
        }
    }
    return result;
}

int PortOpenDevice(const Text& path)
{
    PortOpenFailure = PortOpenReport();
    PortOpenFailure.Device = path;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Two names of one device share one lock.
    char real[PATH_MAX];
    Text device = realpath(path.c_str(), real) != nullptr ? Text(real) : path;
    PortOpenFailure.Device = device;
    struct stat st;
    if (stat(device.c_str(), &st) != 0) return -1;

    // A lock directory we cannot write leaves the port unlocked; TIOCEXCL
    // and flock still keep other programs out.
    if (TakeLock(device) == LockHeld) {
        errno = EBUSY;
        return -1;
    }
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        PortReleaseLock();
        errno = e;
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        int e = errno;
        PortCloseDevice(fd);
        errno = e;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EBUSY : errno;
        PortCloseDevice(fd);
        errno = e;
        return -1;
    }
    // The rest of the program waits with poll(); reads and writes block
    // only once poll has said they can go ahead.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void PortCloseDevice(int fd)
{
    if (fd > 0) close(fd);
    PortReleaseLock();
}

bool PortIsPseudo(int fd)
{
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) return false;
    return errno == ENOTTY || errno == EINVAL;
}

bool PortPeerPresent(int fd)
{
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool PortPeerLines(int fd, unsigned short& lines)
{
    winsize w{};
    if (ioctl(fd, TIOCGWINSZ, &w) != 0 || w.ws_xpixel != PeerLinesMagic) return false;
    lines = w.ws_ypixel;
    return true;
}

int PortWriteAll(int fd, const uint8_t* data, std::size_t length, bool& waitFailed)
{
    waitFailed = false;
    std::size_t done = 0;
    bool waited = false;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            waitFailed = waited;
            return EIO;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            waitFailed = waited;
            return errno;
        }
        // The driver is full (or flow control holds the line): the write is
        // pending until there is room; a failure from here on is the wait's.
        waited = true;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) {
            waitFailed = true;
            return errno;
        }
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
            waitFailed = true;
            return (p.revents & POLLNVAL) != 0 ? EBADF : EIO;
        }
    }
    return 0;
}

long PortReadWait(int fd, uint8_t* buffer, std::size_t capacity, int waitMs, bool& waitFailed)
{
    waitFailed = false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, waitMs);
    if (r < 0) {
        if (errno == EINTR) return 0;
        waitFailed = true;
        return -1;
    }
    if (r == 0) return 0;
    if ((p.revents & POLLNVAL) != 0) {
        errno = EBADF;
        waitFailed = true;
        return -1;
    }
    return PortReadReady(fd, buffer, capacity);
}

long PortReadReady(int fd, uint8_t* buffer, std::size_t capacity)
{
    // Readable, or hung up: the read tells which. A hang-up with data still
    // buffered delivers the data first.
    for (;;) {
        ssize_t n = read(fd, buffer, capacity);
        if (n > 0) return n;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

int PortWriteSettings(int fd, const termios& settings)
{
    PortSettingsWrites++;
    return tcsetattr(fd, TCSANOW, &settings);
}
