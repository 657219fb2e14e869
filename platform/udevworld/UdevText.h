#pragma once
// Texts and USB ids as udev gives them (sysfs attributes, event properties) and as the device
// world shows them: the one reader of a usb_device for both udev facets. Everything a device
// says is untrusted: each text goes through Clean.

#include <udev/UdevUsb.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace udevworld {

using linuxudev::TUdevPtr;

// Far more than any real device gives; keeps hostile texts from growing without end.
inline constexpr qsizetype cMaxText = 256;

// A text from a device: at most cMaxText characters, control characters blanked, trimmed.
inline QString Clean(const char* AText)
{
    if (!AText)
        return QString();
    QString text = QString::fromUtf8(AText, qstrnlen(AText, cMaxText * 4)).left(cMaxText);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    return text.trimmed();
}

// Four upper-case hexadecimal digits, as in VID_2047.
inline QString Hex4(unsigned AValue)
{
    return QStringLiteral("%1").arg(AValue, 4, 16, QLatin1Char('0')).toUpper();
}

inline QString Attribute(udev_device* ADevice, const char* AName)
{
    return Clean(udev_device_get_sysattr_value(ADevice, AName));
}

inline QString Property(udev_device* ADevice, const char* AName)
{
    return Clean(udev_device_get_property_value(ADevice, AName));
}

// A property in udev's encoding (ID_MODEL_ENC): \xNN for bytes it would not write plainly.
inline QString EncodedProperty(udev_device* ADevice, const char* AName)
{
    const char* text = udev_device_get_property_value(ADevice, AName);
    if (!text)
        return QString();
    QByteArray bytes;
    for (const char* p = text; *p && bytes.size() < cMaxText * 4; ++p) {
        if (p[0] == '\\' && p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2]))
            && std::isxdigit(static_cast<unsigned char>(p[3]))) {
            bytes.append(char(QByteArray(p + 2, 2).toInt(nullptr, 16)));
            p += 3;
        } else {
            bytes.append(*p);
        }
    }
    return Clean(bytes.constData());
}

// What a usb_device tells of itself: sysfs attributes where they can be read, else its
// (event's) properties, which a removal still carries. Each reader keeps its own order of
// fallbacks between the texts.
struct TUdevUsb {
    bool HasIds = false;  // Vendor and ProductId
    unsigned Vendor = 0;
    unsigned ProductId = 0;
    std::optional<unsigned> Revision;  // bcdDevice
    QString Serial;                    // ID_SERIAL_SHORT
    QString Product;                   // the sysfs product string
    QString Model;                     // ID_MODEL_ENC, decoded
    QString Manufacturer;
};

// Vendor and product ids from two udev texts, read by linuxudev::ParseHex16's rule.
inline bool ReadIds(const char* AVendorText, const char* AProductText, unsigned& AVendor, unsigned& AProduct)
{
    const std::optional<unsigned> vendor = linuxudev::ParseHex16(AVendorText);
    const std::optional<unsigned> product = linuxudev::ParseHex16(AProductText);
    if (!vendor || !product)
        return false;
    AVendor = *vendor;
    AProduct = *product;
    return true;
}

// PRODUCT=vendor/product/release, hexadecimal without leading zeros: in every event.
inline bool ReadProductIds(const char* AText, unsigned& AVendor, unsigned& AProduct)
{
    constexpr std::size_t cMaxLength = 64;
    const std::size_t length = AText ? strnlen(AText, cMaxLength) : cMaxLength;
    if (length == cMaxLength)
        return false;
    const std::string_view text(AText, length);
    const std::size_t first = text.find('/');
    const std::size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
    if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos)
        return false;
    const std::optional<unsigned> vendor = linuxudev::ParseHex16(text.substr(0, first));
    const std::optional<unsigned> product = linuxudev::ParseHex16(text.substr(first + 1, second - first - 1));
    if (!vendor || !product)
        return false;
    AVendor = *vendor;
    AProduct = *product;
    return true;
}

// The ids alone: a caller that needs them first reads nothing more of a device without them.
inline TUdevUsb ReadUsbIds(udev_device* AUsb)
{
    TUdevUsb usb;
    usb.HasIds = ReadIds(udev_device_get_sysattr_value(AUsb, "idVendor"),
                         udev_device_get_sysattr_value(AUsb, "idProduct"), usb.Vendor, usb.ProductId)
                 || ReadProductIds(udev_device_get_property_value(AUsb, "PRODUCT"), usb.Vendor, usb.ProductId)
                 || ReadIds(udev_device_get_property_value(AUsb, "ID_VENDOR_ID"),
                            udev_device_get_property_value(AUsb, "ID_MODEL_ID"), usb.Vendor, usb.ProductId);
    return usb;
}

// What names a device (serial, product, model), and with AAll its revision and manufacturer too:
// each a sysfs read that a caller who does not show it need not make.
inline void ReadUsbTexts(udev_device* AUsb, TUdevUsb& AUsbRead, bool AAll)
{
    if (AAll)
        AUsbRead.Revision = linuxudev::ParseHex16(udev_device_get_sysattr_value(AUsb, "bcdDevice"));
    AUsbRead.Serial = Property(AUsb, "ID_SERIAL_SHORT");
    AUsbRead.Product = Attribute(AUsb, "product");
    AUsbRead.Model = EncodedProperty(AUsb, "ID_MODEL_ENC");
    if (AAll)
        AUsbRead.Manufacturer = Attribute(AUsb, "manufacturer");
}

}  // namespace udevworld
