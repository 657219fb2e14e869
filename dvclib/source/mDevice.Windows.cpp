/*
 * Reads one device's registry properties through SetupDiGetDeviceRegistryPropertyW and turns them
 * into text. The device is the set in FDeviceListHandle and the element in FDeviceInfoData;
 * callers must set both first, as TdvcList does. Readers for DWORD, binary, string and GUID
 * properties underlie the rest. The named accessors map numeric codes to constant names, map flag
 * masks to delimited name lists through the shared tables, and write unknown values in an 8-digit
 * hex form. A failed read gives 0, an empty text or a default TGUID instead of an error.
 */
#include "mDevice.Windows.h"

#include "mDevice.Windows.Common.h"

#include <win/ErrHandlingApi.h>
#include <win/WinReg.h>
#include <win/WinError.h>

#include <QByteArray>

#include <cstring>
#include <vector>

namespace {

// The platform's CM_POWER_DATA: size, most recent power state, then the capabilities.
struct CM_POWER_DATA {
    // Follows the platform layout of 14 DWORDs (six fields, seven state mappings, one more field),
    // 56 bytes as asserted, so a binary read fills it field by field.
    DWORD PD_Size;
    DWORD PD_MostRecentPowerState;
    DWORD PD_Capabilities;
    DWORD PD_D1Latency;
    DWORD PD_D2Latency;
    DWORD PD_D3Latency;
    DWORD PD_PowerStateMapping[7];
    DWORD PD_DeepestSystemWake;
};
static_assert(sizeof(CM_POWER_DATA) == 56);

QString Unknown(DWORD AValue)
{
    // Always eight upper-case hex digits, e.g. 0x1F gives "unknown 0x0000001F".
    return QStringLiteral("unknown 0x") + QStringLiteral("%1").arg(AValue, 8, 16, QLatin1Char('0')).toUpper();
}

template <std::size_t N>
QString FlagNames(DWORD AValue, const std::array<TFlagName, N>& ATable)
{
    QString result;
    // Names of every table row whose flag is set, in table order and delimited; empty when no flag
    // is set.
    for (const TFlagName& row : ATable)
        if (IsFlagSet(AValue, row.Flag))
            AppendDelimited(result, row.Name);
    return result;
}

}  // namespace

bool TWinDevice::GetBinaryProperty(DWORD ACode, void* ABuffer, DWORD ABufferSize)
{
    DWORD dataType = REG_BINARY;
    DWORD required = 0;
    // True only when the read succeeded; a property larger than ABufferSize fails, so callers
    // treat false as no value.
    return SetupDiGetDeviceRegistryPropertyW(FDeviceListHandle, &FDeviceInfoData, ACode, &dataType,
                                             static_cast<PBYTE>(ABuffer), ABufferSize, &required);
}

DWORD TWinDevice::GetDWordProperty(DWORD ACode)
{
    DWORD value = 0;
    DWORD dataType = REG_DWORD;
    DWORD required = sizeof value;
    // A property that cannot be read leaves the value at 0, which is the answer then.
    static_cast<void>(SetupDiGetDeviceRegistryPropertyW(FDeviceListHandle, &FDeviceInfoData, ACode, &dataType,
                                                        reinterpret_cast<PBYTE>(&value), sizeof value, &required));
    return value;
}

QString TWinDevice::GetStringProperty(DWORD ACode)
{
    QString result;
    DWORD dataType = 0;
    DWORD required = 0;
    // A size query with no buffer: for a property that has data it fails with
    // ERROR_INSUFFICIENT_BUFFER and sets the data type and the byte count in required.
    const BOOL queried = SetupDiGetDeviceRegistryPropertyW(FDeviceListHandle, &FDeviceInfoData, ACode, &dataType,
                                                           nullptr, 0, &required);
    const DWORD error = queried ? ERROR_SUCCESS : GetLastError();
    if (dataType != REG_SZ && dataType != REG_MULTI_SZ)
        return result;
    // A query that succeeded means no data, and any other error means no property: both answer an
    // empty text.
    if (queried || error != ERROR_INSUFFICIENT_BUFFER)
        return result;
    // Whole characters only; a trailing odd byte is no character.
    std::vector<WCHAR> buffer(required / sizeof(WCHAR) + 1, 0);
    // The zeroed buffer is the answer of a read that fails now.
    static_cast<void>(SetupDiGetDeviceRegistryPropertyW(FDeviceListHandle, &FDeviceInfoData, ACode, &dataType,
                                                        reinterpret_cast<PBYTE>(buffer.data()), required, &required));
    // Uses the byte count of the second read, capped one below the buffer so the extra zero
    // element is never counted; e.g. 11 bytes give a 6-element buffer and a length of 5.
    const qsizetype length = qsizetype(std::min<std::size_t>(required / sizeof(WCHAR), buffer.size() - 1));
    if (dataType == REG_SZ) {
        qsizetype end = 0;
        // Stops at the first NUL, so the terminator stored in the property is not part of the
        // text.
        while (end < length && buffer[end] != 0)
            ++end;
        result = QString::fromUtf16(buffer.data(), end);
    } else if (dataType == REG_MULTI_SZ) {
        MultiSzToDelimited(buffer.data(), length, result);
    }
    return result;
}

TGUID TWinDevice::GetGUIDProperty(DWORD ACode)
{
    TGUID result;
    const QString text = GetStringProperty(ACode);
    // A property stored as text is parsed. Otherwise it is read as binary, but only when it fits
    // in a TGUID; shorter data leaves the remaining bytes zero.
    if (!text.isEmpty())
        return StringToGUID(text);
    DWORD dataType = REG_BINARY;
    DWORD required = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(FDeviceListHandle, &FDeviceInfoData, ACode, &dataType, nullptr, 0, &required)
        && GetLastError() == ERROR_INSUFFICIENT_BUFFER && required <= sizeof result) {
        std::uint8_t bytes[sizeof result] = {};
        // The zeroed bytes are the answer of a read that fails now.
        static_cast<void>(SetupDiGetDeviceRegistryPropertyW(FDeviceListHandle, &FDeviceInfoData, ACode, &dataType,
                                                            bytes, required, &required));
        std::memcpy(&result, bytes, sizeof result);
    }
    return result;
}

QString TWinDevice::GetRemovalPolicyProperty(DWORD ACode)
{
    const DWORD value = GetDWordProperty(ACode);
    switch (value) {
    // 0 answers an empty text, and an unreadable property also reads as 0.
    case 0: return QString();
    case 1: return QStringLiteral("CM_REMOVAL_POLICY_EXPECT_NO_REMOVAL");
    case 2: return QStringLiteral("CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL");
    case 3: return QStringLiteral("CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL");
    default: return Unknown(value);
    }
}

QString TWinDevice::Capabilities()
{
    return FlagNames(GetDWordProperty(SPDRP_CAPABILITIES), cDevCapNames);
}

QString TWinDevice::Characteristics()
{
    const DWORD value = GetDWordProperty(SPDRP_CHARACTERISTICS);
    // E.g. 0x100 gives "0x00000100"; 0 or an unreadable property gives an empty text.
    if (value == 0)
        return QString();
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString TWinDevice::ConfigFlags()
{
    return FlagNames(GetDWordProperty(SPDRP_CONFIGFLAGS), cConfigFlagNames);
}

QString TWinDevice::PowerData()
{
    CM_POWER_DATA data{};
    // Only the capabilities field is reported; a failed read gives an empty text.
    if (!GetBinaryProperty(SPDRP_DEVICE_POWER_DATA, &data, sizeof data))
        return QString();
    return FlagNames(data.PD_Capabilities, cPowerCapNames);
}

QString TWinDevice::InstallState()
{
    const DWORD value = GetDWordProperty(SPDRP_INSTALL_STATE);
    switch (value) {
    case 0: return QStringLiteral("CM_INSTALL_STATE_INSTALLED");
    case 1: return QStringLiteral("CM_INSTALL_STATE_NEEDS_REINSTALL");
    case 2: return QStringLiteral("CM_INSTALL_STATE_FAILED_INSTALL");
    case 3: return QStringLiteral("CM_INSTALL_STATE_FINISH_INSTALL");
    default: return Unknown(value);
    }
}

QString TWinDevice::LegacyBusType()
{
    static const char* const kNames[] = {"Internal",
                                         "Isa",
                                         "Eisa",
                                         "MicroChannel",
                                         "TurboChannel",
                                         "PCIBus",
                                         "VMEBus",
                                         "NuBus",
                                         "PCMCIABus",
                                         "CBus",
                                         "MPIBus",
                                         "MPSABus",
                                         "ProcessorInternal",
                                         "InternalPowerBus",
                                         "PNPISABus",
                                         "PNPBus",
                                         "MaximumInterfaceType"};
    const DWORD bits = GetDWordProperty(SPDRP_LEGACYBUSTYPE);
    // Read as signed so that 0xFFFFFFFF becomes -1. Values 0 to 16 index the names in order, e.g.
    // 5 gives "PCIBus", and any other value is written as its raw bits in hex.
    const auto value = static_cast<std::int32_t>(bits);
    if (value == -1)
        return QStringLiteral("InterfaceTypeUndefined");
    if (value >= 0 && value < std::int32_t(std::size(kNames)))
        return QString::fromLatin1(kNames[value]);
    return Unknown(bits);
}

QString TWinDevice::DeviceClassDescription(const TGUID& DeviceTypeGUID)
{
    QString result;
    DWORD required = 0;
    // The size query answers in characters. The buffer has one more zeroed element than that, so
    // the text handed to fromUtf16 is always terminated.
    if (!SetupDiGetClassDescriptionW(&DeviceTypeGUID, nullptr, 0, &required)
        && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<WCHAR> buffer(std::size_t(required) + 1, 0);
        // The zeroed buffer is the answer of a read that fails now.
        static_cast<void>(SetupDiGetClassDescriptionW(&DeviceTypeGUID, buffer.data(), required, &required));
        result = QString::fromUtf16(buffer.data());
    }
    return result;
}

QString TWinDevice::DeviceClassDescription()
{
    // The description of the device's setup class, found through its class GUID property.
    return DeviceClassDescription(GetGUIDProperty(SPDRP_CLASSGUID));
}
