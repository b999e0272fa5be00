// The POSIX side of the serial port: device names for a port id, the
// exclusive open with its UUCP lock file, the speed table, the waits of the
// read and write paths and the pseudo-terminal checks. The serial unit
// (serial/serial.cpp) keeps the port's state and reports failures; these
// routines only pass the system's answers back.
#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "base/text.h"

// The device for a port id: a device path (it starts with "/") as it is;
// for a number, $ORLIX_COM<id> when set, else /dev/ttyS<id-1> for 1 or more;
// empty when there is none (also when $ORLIX_COM<id> is set but empty).
Text PortDevicePath(const Text& portId);

// Why the last PortOpenDevice failed, for the report a sysop acts on: the
// device it tried (symbolic links resolved when they lead somewhere), and
// for a port whose UUCP lock another live process holds, that process and
// the lock file.
struct PortOpenReport {
    Text Device;
    long LockHolder = 0;
    Text LockFile;
};
extern PortOpenReport PortOpenFailure;

// Opens a device for reading and writing, exclusively: the UUCP lock file
// in the lock directory ($ORLIX_LOCKDIR, default /var/lock), O_NOCTTY,
// TIOCEXCL and flock. Returns the descriptor, or -1 with errno set (EBUSY
// when another process holds the port).
int PortOpenDevice(const Text& path);

// Removes the lock file this process made, if any. Only unlink(): safe to
// call from a signal handler and more than once. Runs at exit by itself.
void PortReleaseLock();

// The lock file this process holds (empty when none), for tests.
Text PortLockPath();

// Closes a descriptor this process opened and removes its lock file.
void PortCloseDevice(int fd);

// True when the descriptor is a pseudo-terminal or has no modem-status
// lines at all (TIOCMGET refused with ENOTTY or EINVAL).
bool PortIsPseudo(int fd);

// True while the other end of a pseudo-terminal is open.
bool PortPeerPresent(int fd);

// A program on the other end of a pseudo-terminal (a modem simulator) may
// declare the modem-status lines carrier detect and CTS: it sets the
// window size with ws_xpixel PeerLinesMagic and the line bits in ws_ypixel.
// True with the bits when the other end declared them.
constexpr unsigned short PeerLinesMagic = 0x4D4C;
constexpr unsigned short PeerLineCarrier = 1;
constexpr unsigned short PeerLineCts = 2;
bool PortPeerLines(int fd, unsigned short& lines);

// The speed table: bit/s and termios code, one row each.
bool PortSpeedCode(int32_t bitsPerSecond, speed_t& code);
int32_t PortSpeedValue(speed_t code);

// Writes all of data, waiting while the driver is full (partial writes,
// EAGAIN). Returns 0 or the errno of the refusal (waitFailed true when it
// came while or after the write waited for room); EIO when the other end
// hung up while the write waited.
int PortWriteAll(int fd, const uint8_t* data, std::size_t length, bool& waitFailed);

// Waits up to waitMs for input, then reads up to capacity bytes. Returns the
// bytes read, 0 when nothing arrived (or a signal came), -1 with errno set
// when the wait failed (waitFailed true) or the read failed; a read of 0
// bytes after the wait said readable is reported as -1 with errno EIO.
long PortReadWait(int fd, uint8_t* buffer, std::size_t capacity, int waitMs, bool& waitFailed);
// The read of PortReadWait alone, for a descriptor a wait has found readable
// (or hung up): the bytes read, 0 when none after all, -1 with errno set (EIO
// for a read of 0 bytes).
long PortReadReady(int fd, uint8_t* buffer, std::size_t capacity);

// How many times the line settings were written (tcsetattr), for tests.
extern long PortSettingsWrites;
int PortWriteSettings(int fd, const termios& settings);
