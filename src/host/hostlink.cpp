#include "host/hostlink.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/status.h"
#include "host/events.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"

HostCallRecord HostCall;
HostLinkRecord HostLink;

namespace {

constexpr int32_t StatusTextValue = 65535;

// Writes byte by byte, so the layout depends on neither the machine's byte order nor alignment:
// 1440 (0x5A0) becomes A0 05 00 00.
void PutLittleEndian(uint8_t* at, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The loader's reason for the last failure, as it words it.
Text LoaderMessage()
{
    const char* text = dlerror();
    return text != nullptr ? Text(text) : Text("the loader gave no reason");
}

// An entry of the library, null when it has none. errno is cleared first:
// the lookup sets none of its own, and the failure report shows errno.
void* EntryOf(void* library, const char* name)
{
    dlerror();
    errno = 0;
    return dlsym(library, name);
}

}  // namespace

// The status line's hook while the library is loaded: each status text goes
// on to the board host too. A refusal ends the run through portfail.
void HostStatusText(const Text& message)
{
    if (HostLink.FeSetStatus == nullptr || !Settings.WcOnlineLink) return;
    Text text = message;
    int32_t result = HostLink.FeSetStatus(TextToNumber(Settings.NodeNumber), text.c_str(), StatusTextValue);
    if (result > 0) portfail("stat/fesetstatus(node" + Settings.NodeNumber + ")/" + message, result);
}

void LoadHostLibrary()
{
    if (!Settings.WcOnlineLink || HostLink.Library != nullptr) return;
    const Text loading = "Loading " + HostLink.LibraryName + "... (will load slow unless \"wcOnline\" is running)";
    ShowField(FieldLoading, loading);
    void* library = dlopen(HostLink.LibraryName.c_str(), RTLD_NOW);
    ShowField(FieldLoading, RepeatChar(' ', static_cast<int>(loading.size())), ToneBackground);
    // Each failure names the loader's own reason (dlerror) after the report.
    if (library == nullptr) portfail("feconninit/loadlibrary(" + HostLink.LibraryName + ")", 0, LoaderMessage());
    void* connect = EntryOf(library, "FeConnect");
    if (connect == nullptr) portfail("feconninit/gpa(FeConnect)", 0, LoaderMessage());
    void* status = EntryOf(library, "FeSetStatus");
    if (status == nullptr) portfail("feconninit/gpa(FeSetStatus)", 0, LoaderMessage());
    HostLink.Library = library;
    HostLink.FeConnect = reinterpret_cast<int32_t (*)(int32_t, void*)>(connect);
    HostLink.FeSetStatus = reinterpret_cast<int32_t (*)(int32_t, const char*, int32_t)>(status);
    StatusLineHook = HostStatusText;
}

void BuildConnectRecord(uint8_t* record)
{
    std::memset(record, 0, ConnectRecordSize);
    PutLittleEndian(record + 0, static_cast<int32_t>(getpid()));
    PutLittleEndian(record + 4, Serial.Handle);
    PutLittleEndian(record + 8, 0);
    PutLittleEndian(record + 12, Session.BitRate);
    PutLittleEndian(record + 16, Settings.ErrorCorrectionText != "N/A" ? 1 : 0);
    PutLittleEndian(record + 20, HandOffEventMinutes());
    Text caller = HostCall.CallerId.empty() ? Text("N/A") : CutText(HostCall.CallerId, 40);
    // At most 40 bytes from offset 24 end at 64, well inside the 104.
    std::memcpy(record + 24, caller.data(), caller.size());  // the zero after it is already there
}

int32_t HostConnect(int32_t node, const uint8_t* record)
{
    if (HostLink.FeConnect == nullptr) LoadHostLibrary();
    // Still null when the link is switched off, because loading then returns without doing
    // anything.
    if (HostLink.FeConnect == nullptr) portfail("feconninit/loadlibrary(" + HostLink.LibraryName + ")", 0);
    // FeConnect takes a writable pointer, so it gets a copy and the caller's record stays
    // unchanged.
    uint8_t copy[ConnectRecordSize];
    std::memcpy(copy, record, ConnectRecordSize);
    return HostLink.FeConnect(node, copy);
}
