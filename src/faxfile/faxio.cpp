// The fax file on disk: open, create, read, write and the little-endian
// fields of the three formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "faxfile/faxfile_internal.h"
#include "platform/runend.h"

// Holds the two global records and does the byte-level disk work on the one descriptor in
// FaxFile.Handle. Reads and rewrites at a given offset go through pread and pwrite, which leave
// the file position alone, so WriteFaxData can go on appending where it stopped. Opening reports
// its error code to the caller, while failures on an open file mostly end the run through
// FaxIoFailure.
PagesRecord Pages;
FaxFileRecord FaxFile;

Text FaxFormatName(char format) {
    for (const FaxFormatRow& row : FaxFormatTable)
        if (row.Letter == format) return row.Name;
    return Text();
}

uint16_t WidthFromText(const Text& widthText) {
    std::size_t i = 0;
    while (i < widthText.size() && widthText[i] == ' ') ++i;
    uint32_t n = 0;
    std::size_t digits = 0;
    // Five digits at most keep n at 99999 or below, so it cannot overflow. "70000" then fails the
    // range test below and gives 1728, while "123456" is read as 12345.
    while (i < widthText.size() && widthText[i] >= '0' && widthText[i] <= '9' && digits < 5) {
        n = n * 10 + static_cast<uint32_t>(widthText[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || n == 0 || n > 65535) return FaxPageWidth;
    return static_cast<uint16_t>(n);
}

[[noreturn]] void FaxIoFailure(int code) {
    RuntimeIoError(code, FaxFile.Name);
}

int OpenFaxFileForReading(const Text& name) {
    // The old file is closed first, so after a failed open Handle is -1, though Name still holds
    // the previous name.
    CloseFaxFile();
    // Read-only; POSIX has no share modes, so other programs may go on
    // reading and writing the file meanwhile.
    // O_NONBLOCK: a FIFO or a device given as the file to send is refused at
    // once instead of waiting in open() for a writer or a carrier.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno ? errno : 1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved before close(), which may overwrite errno.
        const int code = errno ? errno : 1;
        ::close(fd);
        return code;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only once all checks have passed; the failure paths above close fd themselves.
    FaxFile.Handle = fd;
    FaxFile.Name = name;
    return 0;
}

void CloseFaxFile() {
    if (FaxFile.Handle >= 0) ::close(FaxFile.Handle);
    // Makes a second call harmless and keeps a reused descriptor number from being closed by
    // mistake.
    FaxFile.Handle = -1;
}

int64_t FaxFileSize() {
    struct stat st {};
    if (fstat(FaxFile.Handle, &st) != 0) FaxIoFailure(errno);
    return static_cast<int64_t>(st.st_size);
}

int32_t ReadFaxBytes(int64_t offset, uint8_t* data, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(FaxFile.Handle, data + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            FaxIoFailure(errno);
        }
        // End of file: the caller sees a count smaller than it asked for.
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    FaxFile.BytesRead += done;
    return done;
}

void WriteFaxAt(int64_t offset, const uint8_t* data, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(FaxFile.Handle, data + done, static_cast<std::size_t>(count - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            FaxIoFailure(errno);
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) FaxIoFailure(ENOSPC);
        done += static_cast<int32_t>(n);
    }
}

int32_t WriteFaxData(const uint8_t* data, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FaxFile.Handle, data + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full disk or the file size limit is left to the caller; bytes already written stay
            // in the file and are counted in the result.
            if (errno == ENOSPC || errno == EFBIG) break;
            FaxIoFailure(errno);
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

// Bytes 00 06 give 0x0600, 1536.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Keeps the low 16 bits only: 65537 is stored as 1.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

[[noreturn]] void RefuseFaxFile(const char* message) {
    ExitWithReason(message, ErrorlevelFailure);
}
