#pragma once
// The exclusive lock a program holds on a boot loader's device node while it talks to it: two
// programs driving one boot loader garble each other's commands and passwords. The BSL library
// takes it for as long as it has the node open; the access check asks whether another program
// holds it. Without Qt: the BSL library uses it too.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace hidraw {

enum class TLockResult {
    Locked,      // the lock is this program's until the TNodeLock goes
    Busy,        // another program holds it
    OpenFailed,  // the node cannot be opened (errno says why)
    NotDevice,   // the path names no device node
    LockFailed,  // the lock cannot be tried (errno says why)
};

// An exclusive flock on a device node, held on a descriptor of its own until destroyed.
class TNodeLock {
public:
    TNodeLock() = default;
    ~TNodeLock() { Release(); }
    TNodeLock(TNodeLock&& AOther) noexcept : FFd(std::exchange(AOther.FFd, -1)) {}
    TNodeLock& operator=(TNodeLock&& AOther) noexcept
    {
        if (this != &AOther) {
            Release();
            FFd = std::exchange(AOther.FFd, -1);
        }
        return *this;
    }

    // Opens APath and takes its lock without waiting. The node's name comes from udev, which
    // may make /dev entries links: they are followed, but nothing that is not a device is
    // locked. On OpenFailed and LockFailed, errno holds the cause.
    [[nodiscard]] static TLockResult Take(const char* APath, TNodeLock& ALock)
    {
        const int fd = ::open(APath, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return TLockResult::OpenFailed;
        TNodeLock held(fd);
        struct stat node {};
        if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode))
            return TLockResult::NotDevice;
        int rc;
        do
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0)
            return errno == EWOULDBLOCK ? TLockResult::Busy : TLockResult::LockFailed;
        ALock = std::move(held);
        return TLockResult::Locked;
    }

private:
    explicit TNodeLock(int AFd) : FFd(AFd) {}
    void Release()
    {
        if (FFd >= 0)
            ::close(std::exchange(FFd, -1));
    }

    int FFd = -1;
};

}  // namespace hidraw
