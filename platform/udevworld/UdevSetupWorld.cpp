/*
 * Answers setup-class searches from udev. A search for the HID class enumerates the `hid`
 * subsystem in a udev context made for that search alone. Each record with a readable HID_ID
 * becomes a setup device, with texts taken from its USB device where linuxudev::UsbDeviceOf finds
 * one. Searches for other classes succeed with an empty list. Class descriptions are fixed names
 * for the HID, Ports and USB classes.
 */
#include "UdevSetupWorld.h"

#include "UdevText.h"

#include <win/DeviceClassGuids.h>
#include <win/SetupApi.h>
#include <win/WinError.h>

#include <utility>

namespace udevworld {
namespace {

void SetText(devworld::TSetupDevice& ADevice, DWORD ACode, const QString& AText)
{
    // An empty text is left out, so the device lacks the property rather than holding an empty
    // string, as on the platform.
    if (!AText.isEmpty())
        ADevice.Properties[ACode] = win::RegistrySz(AText);
}

std::optional<devworld::TSetupDevice> HidDevice(udev_device* AHid)
{
    linuxudev::THidId id;
    // The ids come from the HID record itself; the USB device, if any, only adds its revision and
    // texts.
    if (!linuxudev::ParseHidId(udev_device_get_property_value(AHid, "HID_ID"), id))
        return std::nullopt;  // a record without a usable id describes no device we can name
    devworld::TSetupDevice device;
    device.ClassGuid = GUID_DEVCLASS_HIDCLASS;
    udev_device* usbDevice = linuxudev::UsbDeviceOf(AHid);
    // The ids are the HID record's own: the USB device gives only its texts.
    TUdevUsb usb;
    if (usbDevice)
        ReadUsbTexts(usbDevice, usb, true);
    const QString ids = QStringLiteral("HID\\VID_%1&PID_%2").arg(Hex4(id.Vendor), Hex4(id.Product));
    QStringList hardwareIds;
    // Hardware ids go most specific first. Vendor 0x2047, product 0x0301 and bcdDevice 0x0100 give
    // HID\VID_2047&PID_0301&REV_0100, then HID\VID_2047&PID_0301; without a readable revision only
    // the second is listed.
    if (usb.Revision)
        hardwareIds << ids + QStringLiteral("&REV_") + Hex4(*usb.Revision);
    hardwareIds << ids;
    device.Properties[SPDRP_HARDWAREID] = win::RegistryMultiSz(hardwareIds);

    // The USB product string, else the HID driver's name for the device.
    QString description = usb.Product;
    if (description.isEmpty())
        description = Property(AHid, "HID_NAME");
    if (description.isEmpty())
        description = QStringLiteral("USB Input Device");
    SetText(device, SPDRP_DEVICEDESC, description);
    SetText(device, SPDRP_CLASS, QStringLiteral("HIDClass"));
    // The class GUID as text, in lower case.
    SetText(device, SPDRP_CLASSGUID, GUIDToString(GUID_DEVCLASS_HIDCLASS).toLower());
    SetText(device, SPDRP_ENUMERATOR_NAME, QStringLiteral("HID"));
    SetText(device, SPDRP_SERVICE, Clean(udev_device_get_driver(AHid)));
    SetText(device, SPDRP_DEVTYPE, Clean(udev_device_get_devtype(AHid)));
    SetText(device, SPDRP_MFG, usb.Manufacturer);
    return device;
}

}  // namespace

TUdevSetupWorld::TUdevSetupWorld(std::function<void()> ABeforeSearch) : FBeforeSearch(std::move(ABeforeSearch)) {}

bool TUdevSetupWorld::PresentDevices(const TGUID& AClass, std::vector<devworld::TSetupDevice>& ADevices, DWORD& AError)
{
    // The hook runs before the class is checked, so a search for any class triggers it.
    if (FBeforeSearch)
        FBeforeSearch();
    // The list is cleared first, so a class not served here or a failed enumeration leaves it
    // empty.
    ADevices.clear();
    if (AClass != GUID_DEVCLASS_HIDCLASS)
        return true;
    // Each search gets its own context, since libudev objects belong to one thread and a search
    // may run on a thread other than the world's.
    TUdevPtr<udev> context(udev_new());
    if (!context) {
        AError = ERROR_GEN_FAILURE;
        return false;
    }
    TUdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hid") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0) {
        AError = ERROR_GEN_FAILURE;
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // A device that left between the scan and this look-up is simply not listed.
        TUdevPtr<udev_device> hid(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!hid)
            continue;
        if (std::optional<devworld::TSetupDevice> device = HidDevice(hid.get())) {
            // DevInst is the 1-based place in this search's list, counting only the devices kept:
            // the third kept gets 3. A device can therefore get another number in a later search.
            device->DevInst = DWORD(ADevices.size() + 1);
            ADevices.push_back(std::move(*device));
        }
    }
    return true;
}

std::optional<QString> TUdevSetupWorld::ClassDescription(const TGUID& AClass)
{
    if (AClass == GUID_DEVCLASS_HIDCLASS)
        return QStringLiteral("Human Interface Devices");
    if (AClass == GUID_DEVCLASS_PORTS)
        return QStringLiteral("Ports (COM & LPT)");
    if (AClass == GUID_DEVCLASS_USB)
        return QStringLiteral("Universal Serial Bus controllers");
    return std::nullopt;
}

}  // namespace udevworld
