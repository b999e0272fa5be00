#include "platform/wholefile.h"

#include "platform/filesafe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

int CloseKeepingError(int fd, int error)
{
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

int AppendWhole(int fd, const std::string& text)
{
    for (;;) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n == static_cast<ssize_t>(text.size())) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A short write (the disk or the file-size limit is reached): the
        // part that went in is cut off again.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= n && ::ftruncate(fd, end - n) != 0) return errno;
        return ENOSPC;
    }
}

int AppendWholeToFile(const std::string& path, const std::string& text, const std::string& headerIfNew)
{
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) return CloseKeepingError(fd, AppendWhole(fd, text));
        if (errno != ENOENT) return errno;
        // A new file is written whole beside its name and only then given
        // it, so that a line another process appends at the same moment
        // never lands in front of the header.
        const std::string temp = path + ".new" + std::to_string(getpid());
        ::unlink(temp.c_str());
        fd = ::open(temp.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        int error = CloseKeepingError(fd, AppendWhole(fd, headerIfNew + text));
        if (error == 0) error = RenameNoReplace(temp, path);
        if (error != 0) ::unlink(temp.c_str());
        if (error != EEXIST) return error;
        // Another process made the file first: append to it.
    }
}

int ReplaceWholeFile(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        std::size_t done = 0;
        while (error == 0 && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error = n < 0 ? errno : ENOSPC;
            else done += static_cast<std::size_t>(n);
        }
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        error = CloseKeepingError(fd, error);
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        ::unlink(path.c_str());
    }
    return error;
}
