#pragma once
// The Linux world's registry and notification facets over libudev.
//
// USB devices (usb/usb_device) arrive and leave as device-interface broadcasts of
// GUID_DEVINTERFACE_USB_DEVICE named \\?\USB#VID_vvvv&PID_pppp#<instance>#{A5DCBF10-...}
// (instance: the serial number as udev keeps it in ID_SERIAL_SHORT, which the removal carries
// too, else the sysfs port path), each followed by a device-tree
// change. A libudev monitor is read on the event loop of the thread that makes the world
// (the main thread), through a socket notifier.
//
// The registry answers under SYSTEM\CurrentControlSet\Enum\USB\VID_vvvv&PID_pppp\<instance>
// with DeviceDesc (the product string, else "USB Input Device"), FriendlyName (serial ports:
// the product and the port) and ClassGUID (the setup class: HID, Ports or USB); a text or
// class udev has not told is not known, and answered with those defaults. A device's key is
// learnt when it is enumerated or arrives, and kept after it leaves, as the platform keeps it; a
// removal event's own properties fill in what is not known yet. The keys of
// devices that are gone are forgotten, oldest first, once 4096 keys are kept; a present
// device's key always stays.
//
// The devices present are listed once, by whoever needs them first: the first setup search
// of the world's setup facet (the observer's first search, on its thread), else the first key
// asked for or event heard. So the thread that makes the world does not pay for them before
// its window shows. The listing uses a udev context of its own, as libudev's objects belong
// to one thread; those who need it while another thread lists wait a bounded time.

#include <devworld/DeviceNotifications.h>
#include <devworld/DeviceWorld.h>
#include <devworld/RegistryWorld.h>
#include <udev/UdevPtr.h>

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QSocketNotifier;

namespace udevworld {

using linuxudev::TUdevPtr;

// What a udev usb_device becomes in the platform's terms.
struct TUdevUsbDevice {
    QString Hardware;  // VID_vvvv&PID_pppp
    QString Instance;
    std::optional<QString> DeviceDesc;  // the product string; none while not known
    QString FriendlyName;               // serial ports only
    std::optional<QString> ClassGUID;   // none while not known

    QString InterfaceName() const;
    QString KeyPath() const;  // without a final backslash
};

class TUdevDeviceWorld : public devworld::TDeviceNotifications, public devworld::IRegistryWorld {
public:
    TUdevDeviceWorld();
    ~TUdevDeviceWorld() override;

    devworld::TRegistryKeyAccess KeyAccess(HKEY ARoot, const QString& AKeyPath) override;
    std::optional<win::TRegistryValue> Value(HKEY ARoot, const QString& AKeyPath, const QString& AName) override;

    // Whether the monitor is listening.
    bool Monitoring() const { return FNotifier != nullptr; }

    // Lists the devices present now, the first time only; any thread.
    void ListPresent();

private:
    void Learn(const TUdevUsbDevice& ADevice, bool APresent);
    void EnumeratePresent(udev* AContext);
    void ReadEvents();

    TUdevPtr<udev> FUdev;
    TUdevPtr<udev_monitor> FMonitor;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::mutex FLock;
    struct TKey {
        TUdevUsbDevice Device;
        std::uint64_t GoneAt = 0;  // 0 while present, else its place in FGone
    };
    std::map<QString, TKey> FKeys;           // by lower-case key path
    std::map<std::uint64_t, QString> FGone;  // the keys of devices that left, oldest first
    std::uint64_t FGoneCount = 0;
    enum class TListing { NotYet, Running, Done };
    std::mutex FListingLock;
    std::condition_variable FListingDone;
    TListing FListing = TListing::NotYet;  // under FListingLock
};

// The program's world: this one for the registry and notifications, udev setup searches,
// whose first one lists this one's present devices. Make it on the main thread.
devworld::TDeviceWorld LinuxDeviceWorld();

}  // namespace udevworld
