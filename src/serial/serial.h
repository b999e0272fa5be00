// The one serial port of the run: a 512-byte output queue, a 1024-byte input
// buffer, line settings, flow control and the modem-status lines. Every
// refused system call ends the run through portfail.
#pragma once
#include <cstdint>

#include "base/text.h"

struct PortRecord {
    // The port setting: a number (COM1 = 1), "H" and a handle, or a device
    // path (it starts with "/"), with the optional "-" and "!" suffixes.
    Text PortText;              // for the status screen: upper-cased, first 8 characters, suffixes kept; of a path, its last part
    Text PortId;                // without the suffixes, first 8 characters; a path whole and in its own case
    bool DteShift = true;       // "!" suffix clears
    bool ForceDteShift = false; // "-" suffix sets
    bool PortDefined = false;
    int Handle = 0;             // open descriptor; printed in failure lines
    Text Device;                // the device opened (or "descriptor n" of a handle), for failure lines
    int64_t BytesWritten = 0;   // bytes written to the port since it was opened
};

extern PortRecord Serial;

// Clears the unit (closing a port it opened itself, with its lock file).
void serialinit();
// Takes a port text (PO directive or receive-mode parameter 3) by its
// grammar (H prefix or device path, "-" and "!" suffixes) into PortText,
// PortId, DteShift, ForceDteShift and PortDefined; the port is not opened.
void TakePortText(const Text& portText);
// TakePortText, then openport. A port that cannot be opened ends the run
// with the failure line and one line more: the device path and the system's
// error text (with the process holding its lock), or what is wrong with the
// setting (an empty ORLIX_COM<n>, a port that names no device). Start-up
// opens the port once the log is open, and loads the host library (/WC)
// right after it.
void ApplyPortText(const Text& portText);
void openport(const Text& portId);
int32_t getdte();
void setdte(int32_t speed);
void hardflowcontrol();
void softflowcontrol();
void putbyte(uint8_t b);
void sendsbytes();
// rready, readbyte and peekbyte never wait: they take what the modem has
// already sent (a byte left in the input buffer, else one read of what the
// port holds). Every wait for the modem is rwait's.
bool rready();
bool readbyte(uint8_t& b);
bool peekbyte(uint8_t& b);
// The input buffer: the bytes of the last read of the port, Count of them,
// Position taken (both 0 when it is empty).
constexpr std::size_t PortInputSize = 1024;
struct PortInputRecord {
    uint8_t Buffer[PortInputSize];
    std::size_t Count = 0;
    std::size_t Position = 0;
};
extern PortInputRecord PortInput;
// The next byte of the input buffer only, never the port (rwait and rready
// fill the buffer): for a loop that takes bytes until the buffer is empty
// and then waits, so that it looks at the port once a wait. Taken once for
// every byte of a page: it lives here, where the compiler sees it.
inline bool takebyte(uint8_t& b)
{
    if (PortInput.Position >= PortInput.Count) return false;
    b = PortInput.Buffer[PortInput.Position++];
    if (PortInput.Position >= PortInput.Count) {
        PortInput.Position = 0;
        PortInput.Count = 0;
    }
    return true;
}
// Waits until a byte from the modem is waiting, a key is pressed, a
// termination signal comes, or the monotonic clock reaches `deadline` (a
// monoms value), whichever is first; it never wakes on a tick of its own.
// True when a byte is waiting. After false the caller looks at its keys,
// signals and clocks and waits again (a deadline already passed only takes
// what has arrived).
bool rwait(int64_t deadline);
// Carrier detect has no wake-up of its own: a wait that watches it (a
// caller's hang-up, a ZyXEL page's carrier) ends at least this often.
constexpr int64_t CarrierLookMs = 100;
// Modem-status lines. A real port reads them (TIOCMGET) and drives DTR
// (TIOCMBIC/TIOCMBIS). A pseudo-terminal has none: DTR low is the line speed
// 0 (B0), DTR high the speed restored. Its other end may declare carrier and
// CTS through the window size (PortPeerLines, platform/serialport.h); without
// a declaration CTS reads on, and carrier reads on while DTR is high and the
// other end is open, except that after a DTR drop it stays off (the modem
// hung up) until the other end sends again.
bool carrier();
bool cts();
void dropdtr();
void raisedtr();
// The line is handed on with the call (a caller to the board, a local logon
// or an event on a busied-out line): the port's hang-up on close is turned
// off at once, so that neither the exit nor the system's close of the port
// at the end of the process drops DTR.
void keepline();
// Prints "WIN32/ORLIX/UART32: " label " [GetLastError=" code "] Handle="
// handle (code 0: errno) on standard output and, for the port's own
// operations, a plain line after it: the device, what was being done and
// the system's error text ("Serial port /dev/ttyUSB0 failed reading from
// the modem: Input/output error (the modem unplugged or the line gone)").
// Both lines go to the activity log too; then the run ends through the
// run's cleanup (platform/runend.h: partial fax kept, send status file,
// "Shutdown", lock removed, terminal given back) with errorlevel 1.
constexpr int PortFailureErrorlevel = 1;
[[noreturn]] void portfail(const Text& label, int32_t code);
// The same, with the line a sysop acts on (`detail`, e.g. the system's own
// message) printed after it.
[[noreturn]] void portfail(const Text& label, int32_t code, const Text& detail);
