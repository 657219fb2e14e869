#include "UdevDeviceWorld.h"

#include "UdevText.h"

#include <win/Dbt.h>
#include <win/DeviceClassGuids.h>
#include <udevworld/UdevSetupWorld.h>

#include <rtl/GUID.h>

#include <QSocketNotifier>

#include <chrono>
#include <cstring>
#include <string>

namespace udevworld {
namespace {

// Keys kept over a run beside those of present devices: the oldest of the devices that are
// gone are forgotten first.
constexpr std::size_t cMaxKeys = 4096;

// What the registry answers for a device whose texts and class udev has not told.
const QString cUnnamedDevice = QStringLiteral("USB Input Device");

// An instance text must not carry the name's separators or the key path's.
QString CleanInstance(QString AText)
{
    for (QChar& c : AText)
        if (c == u'#' || c == u'\\' || c == u' ' || c.unicode() > 0x7E)
            c = u'_';
    return AText;
}

// Whether the usb_device that ADevice belongs to (itself, else the nearest one above it) is
// the one at ASyspath.
bool OwnedBy(udev_device* ADevice, const char* ASyspath)
{
    udev_device* owner = linuxudev::UsbDeviceOf(ADevice);
    const char* path = owner ? udev_device_get_syspath(owner) : nullptr;
    return path && std::strcmp(path, ASyspath) == 0;
}

// The tty of a serial adapter: the first one whose own USB device is ADevice (a hub's subtree
// holds other devices, which describe themselves). Only ttys are matched below it.
QString PortBelow(udev_device* ADevice)
{
    udev* context = udev_device_get_udev(ADevice);
    const char* syspath = udev_device_get_syspath(ADevice);
    if (!context || !syspath)
        return QString();
    TUdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
    TUdevPtr<udev_device> parent(udev_device_new_from_syspath(context, syspath));
    if (!enumerate || !parent || udev_enumerate_add_match_parent(enumerate.get(), parent.get()) < 0
        || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return QString();
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        TUdevPtr<udev_device> tty(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (tty && OwnedBy(tty.get(), syspath))
            return Clean(udev_device_get_sysname(tty.get()));
    }
    return QString();
}

// The first tty of every USB device that has one, by the device's syspath: one scan of the
// ttys instead of a walk below every device. Those outside a USB tree are passed over by
// their path before anything of them is read.
std::map<std::string, QString> UsbPorts(udev* AContext)
{
    std::map<std::string, QString> ports;
    TUdevPtr<udev_enumerate> enumerate(udev_enumerate_new(AContext));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ports;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const char* path = udev_list_entry_get_name(entry);
        if (!path || !std::strstr(path, "/usb"))
            continue;
        TUdevPtr<udev_device> tty(udev_device_new_from_syspath(AContext, path));
        udev_device* usb = tty ? linuxudev::UsbDeviceOf(tty.get()) : nullptr;
        const char* usbPath = usb ? udev_device_get_syspath(usb) : nullptr;
        if (usbPath)
            ports.emplace(usbPath, Clean(udev_device_get_sysname(tty.get())));
    }
    return ports;
}

}  // namespace

QString TUdevUsbDevice::InterfaceName() const
{
    return QStringLiteral("\\\\?\\USB#") + Hardware + u'#' + Instance + u'#'
           + GUIDToString(GUID_DEVINTERFACE_USB_DEVICE);
}

QString TUdevUsbDevice::KeyPath() const
{
    return QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\USB\\") + Hardware + u'\\' + Instance;
}

namespace {

// A usb_device in the platform's terms; empty Hardware when it has no usable vendor and
// product numbers. Its class comes from its own interfaces as udev lists them (its
// properties, which a removal carries too), its port from the tty below it (APort, else
// looked up while it is present). What a removal (APresent false, its sysfs gone) cannot
// tell stays not known.
TUdevUsbDevice DecodeUdevUsbDevice(udev_device* ADevice, bool APresent, std::optional<QString> APort = std::nullopt)
{
    TUdevUsbDevice result;
    if (!ADevice)
        return result;
    TUdevUsb usb = ReadUsbIds(ADevice);
    if (!usb.HasIds)
        return result;
    ReadUsbTexts(ADevice, usb, false);
    result.Hardware = QStringLiteral("VID_%1&PID_%2").arg(Hex4(usb.Vendor), Hex4(usb.ProductId));
    // The serial as udev keeps it: the arrival and the removal (whose sysfs is gone) both
    // carry it, so both name the same key.
    result.Instance = CleanInstance(usb.Serial.isEmpty() ? Clean(udev_device_get_sysname(ADevice)) : usb.Serial);
    const QString productText = usb.Product.isEmpty() ? usb.Model : usb.Product;
    if (!productText.isEmpty())
        result.DeviceDesc = productText;
    const QString port = APort ? *APort : APresent ? PortBelow(ADevice) : QString();
    // ":030102:" style lists of the interfaces: class, subclass and protocol of each.
    if (!port.isEmpty())
        result.ClassGUID = GUIDToString(GUID_DEVCLASS_PORTS);
    else if (Property(ADevice, "ID_USB_INTERFACES").contains(QStringLiteral(":03")))
        result.ClassGUID = GUIDToString(GUID_DEVCLASS_HIDCLASS);
    else if (APresent)
        result.ClassGUID = GUIDToString(GUID_DEVCLASS_USB);
    if (!port.isEmpty())
        result.FriendlyName = result.DeviceDesc.value_or(cUnnamedDevice) + QStringLiteral(" (") + port + u')';
    return result;
}

}  // namespace

TUdevDeviceWorld::TUdevDeviceWorld() : FUdev(udev_new())
{
    if (!FUdev)
        return;
    FMonitor.reset(udev_monitor_new_from_netlink(FUdev.get(), "udev"));
    if (FMonitor && udev_monitor_filter_add_match_subsystem_devtype(FMonitor.get(), "usb", "usb_device") >= 0
        && udev_monitor_enable_receiving(FMonitor.get()) >= 0) {
        FNotifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(FMonitor.get()), QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
    } else {
        FMonitor.reset();
    }
}

TUdevDeviceWorld::~TUdevDeviceWorld() = default;

void TUdevDeviceWorld::Learn(const TUdevUsbDevice& ADevice, bool APresent)
{
    if (ADevice.Hardware.isEmpty())
        return;
    std::lock_guard guard(FLock);
    const QString key = ADevice.KeyPath().toLower();
    if (!FKeys.count(key) && FKeys.size() >= cMaxKeys && !FGone.empty()) {
        FKeys.erase(FGone.begin()->second);
        FGone.erase(FGone.begin());
    }
    TKey& entry = FKeys[key];
    if (entry.GoneAt != 0) {
        FGone.erase(entry.GoneAt);
        entry.GoneAt = 0;
    }
    if (!APresent) {
        entry.GoneAt = ++FGoneCount;
        FGone.emplace(entry.GoneAt, key);
    }
    TUdevUsbDevice& stored = entry.Device;
    // What a removal event cannot tell (its sysfs is gone) stays as learnt before.
    const bool known = !stored.Hardware.isEmpty();
    if (ADevice.DeviceDesc)
        stored.DeviceDesc = ADevice.DeviceDesc;
    if (!known || !ADevice.FriendlyName.isEmpty())
        stored.FriendlyName = ADevice.FriendlyName;
    if (ADevice.ClassGUID)
        stored.ClassGUID = ADevice.ClassGUID;
    stored.Hardware = ADevice.Hardware;
    stored.Instance = ADevice.Instance;
}

void TUdevDeviceWorld::ListPresent()
{
    // A listing lasts milliseconds per hundred devices; past the bound the world answers from
    // what it has.
    constexpr std::chrono::seconds cBound(10);
    std::unique_lock lock(FListingLock);
    if (FListing == TListing::Running
        && !FListingDone.wait_for(lock, cBound, [this] { return FListing == TListing::Done; }))
        qWarning("The present USB devices were not listed within %lld s", static_cast<long long>(cBound.count()));
    if (FListing != TListing::NotYet)
        return;
    FListing = TListing::Running;
    lock.unlock();
    // Done whatever the listing meets, so that no one waits for it in vain.
    struct TDone {
        TUdevDeviceWorld& World;
        ~TDone()
        {
            {
                std::lock_guard guard(World.FListingLock);
                World.FListing = TListing::Done;
            }
            World.FListingDone.notify_all();
        }
    } done{*this};
    const TUdevPtr<udev> context(udev_new());
    if (context)
        EnumeratePresent(context.get());
}

void TUdevDeviceWorld::EnumeratePresent(udev* AContext)
{
    TUdevPtr<udev_enumerate> enumerate(udev_enumerate_new(AContext));
    if (!enumerate)
        return;
    const std::map<std::string, QString> ports = UsbPorts(AContext);
    udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
    udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const char* path = udev_list_entry_get_name(entry);
        TUdevPtr<udev_device> device(udev_device_new_from_syspath(AContext, path));
        if (!device)
            continue;
        const auto port = ports.find(path);
        Learn(DecodeUdevUsbDevice(device.get(), true, port == ports.end() ? QString() : port->second), true);
    }
}

void TUdevDeviceWorld::ReadEvents()
{
    // A removal's sysfs is gone: what the device was is learnt while it is present.
    ListPresent();
    // The socket is non-blocking: read what is there now, a bounded number per wake-up.
    for (int i = 0; i < 64; ++i) {
        TUdevPtr<udev_device> device(udev_monitor_receive_device(FMonitor.get()));
        if (!device)
            return;
        const QString action = Clean(udev_device_get_action(device.get()));
        WPARAM event = 0;
        if (action == u"add")
            event = DBT_DEVICEARRIVAL;
        else if (action == u"remove")
            event = DBT_DEVICEREMOVECOMPLETE;
        else
            continue;
        const TUdevUsbDevice decoded = DecodeUdevUsbDevice(device.get(), event == DBT_DEVICEARRIVAL);
        if (decoded.Hardware.isEmpty())
            continue;
        Learn(decoded, event == DBT_DEVICEARRIVAL);
        // A window method that raises must not end the loop of events, nor leave this slot.
        try {
            DeviceInterfaceEvent(event, GUID_DEVINTERFACE_USB_DEVICE, decoded.InterfaceName());
            DevNodesChanged();
        } catch (const std::exception& e) {
            qWarning("Exception in a device-change handler: %s", e.what());
        } catch (...) {
            qWarning("Exception in a device-change handler");
        }
    }
}

devworld::TRegistryKeyAccess TUdevDeviceWorld::KeyAccess(HKEY ARoot, const QString& AKeyPath)
{
    if (ARoot != HKEY_LOCAL_MACHINE)
        return devworld::TRegistryKeyAccess::Missing;
    ListPresent();
    const QString path = AKeyPath.toLower();
    std::lock_guard guard(FLock);
    if (FKeys.count(path))
        return devworld::TRegistryKeyAccess::Readable;
    const QString prefix = path + u'\\';
    for (const auto& [key, device] : FKeys)
        if (key.startsWith(prefix))
            return devworld::TRegistryKeyAccess::Readable;
    return devworld::TRegistryKeyAccess::Missing;
}

std::optional<win::TRegistryValue> TUdevDeviceWorld::Value(HKEY ARoot, const QString& AKeyPath, const QString& AName)
{
    if (ARoot != HKEY_LOCAL_MACHINE)
        return std::nullopt;
    ListPresent();
    std::lock_guard guard(FLock);
    const auto it = FKeys.find(AKeyPath.toLower());
    if (it == FKeys.end())
        return std::nullopt;
    const QString name = AName.toLower();
    const TUdevUsbDevice& device = it->second.Device;
    QString text;
    if (name == u"devicedesc")
        text = device.DeviceDesc.value_or(cUnnamedDevice);
    else if (name == u"friendlyname")
        text = device.FriendlyName;
    else if (name == u"classguid")
        text = device.ClassGUID.value_or(GUIDToString(GUID_DEVCLASS_USB));
    if (text.isEmpty())
        return std::nullopt;
    return win::RegistrySz(text);
}

devworld::TDeviceWorld LinuxDeviceWorld()
{
    auto world = std::make_shared<TUdevDeviceWorld>();
    const std::weak_ptr<TUdevDeviceWorld> listed = world;
    return {world, world, std::make_shared<TUdevSetupWorld>([listed] {
                if (const auto present = listed.lock())
                    present->ListPresent();
            })};
}

}  // namespace udevworld
