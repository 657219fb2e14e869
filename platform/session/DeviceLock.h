#pragma once
// One updater per analyzer on the machine, whichever user runs it. An update opens the boot
// loader, closes it after Load PC while the device starts its RAM BSL and comes back, and opens
// it again: the device node's own lock ends with each close. This lock is named by the
// device's place in the USB tree, which it keeps across the re-enumeration, and held by the
// update from its first open to its end. It is an abstract Unix socket bound to that name:
// every process on the machine meets the same name whatever its user or temporary folder,
// no file is left behind, and the kernel frees the name when its holder ends, however it ends.

#include <QString>

#include <memory>

class TDeviceLock {
public:
    enum class TStatus {
        Acquired,  // this process holds the lock until the object goes
        Busy,      // another process holds it: another updater is updating this device
        Failed,    // the lock could not be tried (AErMsg says why)
    };

    // Tries the lock of the USB device at AUsbPath (udev's devpath of the usb_device, e.g.
    // "/devices/pci0000:00/0000:00:14.0/usb1/1-1.2") without waiting.
    [[nodiscard]] static std::unique_ptr<TDeviceLock> Acquire(const QString& AUsbPath, TStatus& AStatus,
                                                              QString& AErMsg);

    ~TDeviceLock();
    TDeviceLock(const TDeviceLock&) = delete;
    TDeviceLock& operator=(const TDeviceLock&) = delete;

    QString UsbPath() const { return FUsbPath; }

    // The socket's name for AUsbPath (without the leading NUL of the abstract namespace).
    static QByteArray Name(const QString& AUsbPath);

private:
    TDeviceLock(int AFd, QString AUsbPath);
    int FFd;
    QString FUsbPath;
};
