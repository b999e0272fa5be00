#include "platform/filesafe.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

int RenameNoReplace(const Text& from, const Text& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int code = errno;
    if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return code;

    // No no-replace rename here: a hard link fails on an existing name just
    // the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    code = errno;
    if (code == EEXIST) return EEXIST;
    if (code != EPERM && code != ENOTSUP && code != EOPNOTSUPP) return code;

    // No hard links either: claim the name with a new empty file, which only
    // one process can create, and move the data over our own placeholder.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        code = errno;
        ::unlink(to.c_str());
        return code;
    }
    return 0;
}

int SyncFile(const Text& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int SyncDirectoryOf(const Text& name)
{
    const std::size_t slash = name.rfind('/');
    const Text directory = slash == Text::npos ? Text(".") : slash == 0 ? Text("/") : name.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int DirectoryWriteError(const Text& dir)
{
    // Joined as the program joins its own names to the directory.
    const Text pattern = dir + "/.ORLIX-write-check-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    if (::unlink(name.data()) != 0) return errno;
    return 0;
}
