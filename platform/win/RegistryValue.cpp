/*
 * Builds registry values in the layout the platform stores: texts as UTF-16 with their zero unit,
 * and DWORDs as their bytes in the host's order.
 */
#include "RegistryValue.h"

#include <cstring>

namespace win {

QByteArray Utf16Text(const QString& AText)
{
    // utf16() ends with the zero character.
    return QByteArray(reinterpret_cast<const char*>(AText.utf16()), (AText.size() + 1) * qsizetype(sizeof(char16_t)));
}

TRegistryValue RegistrySz(const QString& AText, DWORD AType)
{
    return {AType, Utf16Text(AText)};
}

TRegistryValue RegistryMultiSz(const QStringList& AItems)
{
    TRegistryValue value{REG_MULTI_SZ, {}};
    for (const QString& item : AItems)
        value.Data += Utf16Text(item);
    // The extra zero unit closes the list: {"a", "b"} gives 10 bytes, and an empty list gives just
    // these 2.
    value.Data.append(2, '\0');
    return value;
}

TRegistryValue RegistryDWord(DWORD AValue)
{
    TRegistryValue value{REG_DWORD, QByteArray(sizeof AValue, '\0')};
    std::memcpy(value.Data.data(), &AValue, sizeof AValue);
    return value;
}

TRegistryValue RegistryBinary(const QByteArray& AData)
{
    return {REG_BINARY, AData};
}

}  // namespace win
