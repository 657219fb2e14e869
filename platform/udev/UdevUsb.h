#pragma once
// What udev tells of a USB device that every reader needs alike, without Qt (the BSL library
// reads it too): the usb_device a node belongs to, a HID device's HID_ID, and the hidraw nodes
// of the USB HID devices with given ids. Everything from udev is untrusted input.

#include <udev/UdevPtr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace linuxudev {

// HID_ID's bus of a USB device.
inline constexpr unsigned cBusUsb = 0x0003;

// The usb_device that ADevice belongs to: itself, else the nearest one above it (owned by
// ADevice, as libudev's parents are).
inline udev_device* UsbDeviceOf(udev_device* ADevice)
{
    if (!ADevice)
        return nullptr;
    const char* devtype = udev_device_get_devtype(ADevice);
    if (devtype && std::strcmp(devtype, "usb_device") == 0)
        return ADevice;
    return udev_device_get_parent_with_subsystem_devtype(ADevice, "usb", "usb_device");
}

// A hexadecimal id as the kernel and udev write it: hexadecimal digits only (leading zeros
// allowed), at most 16 bits. No "0x", sign or blank: a text that has one is no id.
[[nodiscard]] inline std::optional<unsigned> ParseHex16(std::string_view AText)
{
    unsigned value = 0;
    const char* const end = AText.data() + AText.size();
    const auto [next, error] = std::from_chars(AText.data(), end, value, 16);
    if (error != std::errc() || next != end || value > 0xFFFF)
        return std::nullopt;
    return value;
}

// The same for a text from udev (a property or an attribute, null when it has none).
[[nodiscard]] inline std::optional<unsigned> ParseHex16(const char* AText)
{
    constexpr std::size_t cMaxLength = 32;  // far more than an id's digits
    const std::size_t length = AText ? strnlen(AText, cMaxLength) : cMaxLength;
    if (length == cMaxLength)
        return std::nullopt;
    return ParseHex16(std::string_view(AText, length));
}

struct THidId {
    unsigned Bus = 0;
    unsigned Vendor = 0;
    unsigned Product = 0;
};

// HID_ID as the kernel writes it: bus, vendor and product, each as ParseHex16 reads it,
// separated by colons (0003:00002047:00000200). False for anything else.
inline bool ParseHidId(const char* AText, THidId& AId)
{
    constexpr std::size_t cMaxLength = 32;  // the kernel writes 22 characters
    const std::size_t length = AText ? strnlen(AText, cMaxLength) : cMaxLength;
    if (length == cMaxLength)
        return false;
    THidId id;
    unsigned* const fields[] = {&id.Bus, &id.Vendor, &id.Product};
    std::string_view rest(AText, length);
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? rest.find(':') : rest.size();
        if (end == std::string_view::npos)
            return false;
        const std::optional<unsigned> value = ParseHex16(rest.substr(0, end));
        if (!value)
            return false;
        *fields[i] = *value;
        rest.remove_prefix(i < 2 ? end + 1 : end);
    }
    AId = id;
    return true;
}

struct THidNode {
    std::string Node;  // /dev/hidrawN
    std::string Port;  // the usb_device's sysname, e.g. "1-1.2"; empty when udev has none
    // The usb_device's place in the machine's USB tree (its devpath, e.g.
    // "/devices/pci0000:00/0000:00:14.0/usb1/1-1.2"): the same when the device comes back on
    // its port after a re-enumeration; empty when udev has none.
    std::string UsbPath;
    // The node's sysfs path: it names the HID device's sequence number, which is new at every
    // enumeration even when the node's name comes again.
    std::string SysPath;
};

// The hidraw nodes of the attached USB HID devices with these ids (0: any), as udev lists
// them now.
inline std::vector<THidNode> UsbHidNodes(std::uint16_t AVendor, std::uint16_t AProduct)
{
    // Far longer than any node path or port name.
    constexpr std::size_t cMaxName = 256;
    std::vector<THidNode> found;
    const TUdevPtr<udev> context(udev_new());
    const TUdevPtr<udev_enumerate> enumerate(context ? udev_enumerate_new(context.get()) : nullptr);
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const TUdevPtr<udev_device> node(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!node)
            continue;  // gone since the scan
        // The parents belong to the node.
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node.get(), "hid", nullptr);
        const char* devnode = udev_device_get_devnode(node.get());
        THidId id;
        if (!hid || !devnode || strnlen(devnode, cMaxName) == cMaxName
            || !ParseHidId(udev_device_get_property_value(hid, "HID_ID"), id) || id.Bus != cBusUsb
            || (AVendor && id.Vendor != AVendor) || (AProduct && id.Product != AProduct))
            continue;
        udev_device* usb = UsbDeviceOf(node.get());
        const char* port = usb ? udev_device_get_sysname(usb) : nullptr;
        const char* usbPath = usb ? udev_device_get_devpath(usb) : nullptr;
        const char* syspath = udev_device_get_syspath(node.get());
        found.push_back({devnode, port ? std::string(port, strnlen(port, cMaxName)) : std::string(),
                         usbPath ? std::string(usbPath, strnlen(usbPath, cMaxName)) : std::string(),
                         syspath ? std::string(syspath, strnlen(syspath, cMaxName)) : std::string()});
    }
    return found;
}

// "1-1.10" as {1, 1, 10}: port 2 sorts before port 10.
inline std::vector<unsigned long> PortKey(const std::string& APort)
{
    std::vector<unsigned long> key;
    for (const char* p = APort.c_str(); *p;) {
        if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            key.push_back(std::strtoul(p, &end, 10));  // saturates, never throws
            p = end;
        } else {
            ++p;
        }
    }
    return key;
}

// UsbHidNodes in USB port order: an index names the same device from one call to the next
// however the nodes are numbered (the BSL library's DEVICEINDEX counts in this order).
inline std::vector<THidNode> UsbHidNodesInPortOrder(std::uint16_t AVendor, std::uint16_t AProduct)
{
    std::vector<THidNode> found = UsbHidNodes(AVendor, AProduct);
    const auto key = [](const THidNode& ADevice) {
        return std::tuple(PortKey(ADevice.Port), ADevice.Port, ADevice.Node);
    };
    std::sort(found.begin(), found.end(), [&](const THidNode& a, const THidNode& b) { return key(a) < key(b); });
    return found;
}

}  // namespace linuxudev
