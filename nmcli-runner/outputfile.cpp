// SPDX-License-Identifier: GPL-2.0-or-later
#include "outputfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The greeter reads the files and nobody else writes them; a data file needs no
// execute, setuid, setgid or sticky bit either.
constexpr mode_t ReadableByAll = 0644;

// A path as its directory, held open, and the one name in it.
class Location
{
public:
    explicit Location(const char *path)
    {
        const char *slash = std::strrchr(path, '/');
        const std::string directory = slash == path ? std::string("/")
                                      : slash       ? std::string(path, slash)
                                                    : std::string(".");
        name_ = slash ? slash + 1 : path;
        // O_PATH: the descriptor only anchors the lookup of the name and tells which
        // mount the name must stay on.
        directory_.reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    bool valid() const { return directory_.valid() && !name_.empty(); }
    int directory() const { return directory_.get(); }
    const char *name() const { return name_.c_str(); }

private:
    UniqueFd directory_;
    std::string name_;
};

bool mountId(int fd, std::uint64_t &id)
{
    struct statx status
    {
    };
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        !(status.stx_mask & STATX_MNT_ID))
        return false;
    id = status.stx_mnt_id;
    return true;
}

bool onSameMount(int fd, int directory)
{
    std::uint64_t fileMount = 0;
    std::uint64_t directoryMount = 0;
    return mountId(fd, fileMount) && mountId(directory, directoryMount) &&
           fileMount == directoryMount;
}

// Whatever is mounted over the name, a local user's FUSE file system above all,
// would answer the open, every write of nmcli and the read-back, or never answer
// at all: the lookup stops at the mount point before that file system is asked.
// O_NONBLOCK keeps a named pipe with no peer from blocking the open.
UniqueFd openBelow(const Location &location, int flags, mode_t mode)
{
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    open_how how{};
    how.flags = std::uint64_t(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, location.directory(), location.name(), &how, sizeof how);
    // A kernel before Linux 5.6 answers ENOSYS; a container runtime's filter that
    // does not know the call answers EPERM. A real EPERM (an immutable file) comes
    // back from the fallback's own open just the same.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return UniqueFd(int(fd));

    // Without openat2 the open may cross a mount, and the file system mounted there
    // answers it, or keeps it waiting; what it opened is used only when it lies on
    // the directory's own mount, which st_dev cannot tell for a bind mount from the
    // same file system.
    UniqueFd opened(::openat(location.directory(), location.name(), flags, mode));
    if (opened.valid() && !onSameMount(opened.get(), location.directory()))
        opened.reset();
    return opened;
}

// A planted file kept open by its owner could be rewritten after nmcli ends, and a
// hard link would make us truncate somebody else's file: trust only our own,
// single-named regular file.
bool isOwnSingleLinkRegularFile(int fd, struct stat &status)
{
    if (fstat(fd, &status) != 0)
        return false;
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

UniqueFd openTrusted(const Location &location, int flags, mode_t mode, struct stat &status)
{
    UniqueFd fd = openBelow(location, flags, mode);
    if (fd.valid() && !isOwnSingleLinkRegularFile(fd.get(), status))
        fd.reset();
    return fd;
}

} // namespace

UniqueFd openOutputFile(const char *path)
{
    const Location location(path);
    if (!location.valid())
        return UniqueFd();
    struct stat status
    {
    };
    // No O_TRUNC: nothing is emptied before it has passed the checks. A new file is
    // never writable for anyone else, whatever the umask.
    UniqueFd fd = openTrusted(location, O_RDWR | O_CREAT, ReadableByAll, status);
    const mode_t kept = status.st_mode & ReadableByAll;
    if (fd.valid() && (status.st_mode & 07777) != kept) {
        // A file with any other bit is replaced by a new one with only these of its
        // bits: chmod would take back no descriptor opened while the file was
        // writable for group or others. Nobody else may unlink or rename our file
        // in /tmp.
        if (unlinkat(location.directory(), location.name(), 0) != 0)
            return UniqueFd();
        fd = openTrusted(location, O_RDWR | O_CREAT | O_EXCL, kept, status);
        // The umask may have taken away more than that.
        if (fd.valid() && fchmod(fd.get(), kept) != 0)
            fd.reset();
    }
    if (fd.valid() && ftruncate(fd.get(), 0) != 0)
        fd.reset();
    return fd;
}
