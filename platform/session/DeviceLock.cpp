/*
 * Holds an abstract Unix socket bound to a name made from the analyzer's USB path. Name turns the
 * path into that name, and Acquire binds a fresh socket to it without waiting. The object owns the
 * descriptor until its destructor closes it. A bind that fails with EADDRINUSE means another
 * process holds the name.
 */
#include "DeviceLock.h"

#include <rtl/SysUtils.h>

#include <QCryptographicHash>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

const QByteArray cPrefix = QByteArrayLiteral("analyzer-updater/usb");

// Room for the name after the abstract namespace's leading NUL.
constexpr std::size_t cMaxName = sizeof(sockaddr_un::sun_path) - 1;

}  // namespace

QByteArray TDeviceLock::Name(const QString& AUsbPath)
{
    const QByteArray path = AUsbPath.toUtf8();
    // The prefix has 20 bytes, and cMaxName is sun_path's room less the leading NUL.
    // "/devices/pci0000:00/0000:00:14.0/usb1/1-1.2" has 43 bytes, so the 63-byte name fits and the
    // path is kept as it is. The digest form always takes 20 + 1 + 64 hex bytes.
    if (std::size_t(cPrefix.size() + path.size()) <= cMaxName)
        return cPrefix + path;
    // A path deep in hubs: its digest names it as surely and fits.
    return cPrefix + '#' + QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex();
}

std::unique_ptr<TDeviceLock> TDeviceLock::Acquire(const QString& AUsbPath, TStatus& AStatus, QString& AErMsg)
{
    AStatus = TStatus::Failed;
    AErMsg.clear();
    if (AUsbPath.isEmpty()) {
        AErMsg = QStringLiteral("The analyzer's place on the USB bus is not known");
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        AErMsg = QStringLiteral("Cannot make the analyzer's lock: %1").arg(SysErrorMessage(errno));
        return nullptr;
    }
    // Made before bind so that the descriptor is closed on every failure return below, as the
    // object goes.
    std::unique_ptr<TDeviceLock> lock(new TDeviceLock(fd, AUsbPath));
    const QByteArray name = Name(AUsbPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
    // The length ends right after the name. An abstract name is its exact bytes, so counting in
    // the trailing zeros would make a different name.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == EADDRINUSE) {
            AStatus = TStatus::Busy;
            AErMsg = QStringLiteral("The analyzer at %1 is locked by another process").arg(AUsbPath);
        } else {
            AErMsg = QStringLiteral("Cannot lock the analyzer at %1: %2").arg(AUsbPath, SysErrorMessage(errno));
        }
        return nullptr;
    }
    AStatus = TStatus::Acquired;
    return lock;
}

TDeviceLock::TDeviceLock(int AFd, QString AUsbPath) : FFd(AFd), FUsbPath(std::move(AUsbPath)) {}

TDeviceLock::~TDeviceLock()
{
    // Closing frees the name.
    ::close(FFd);
}
