/*
 * Reads keys and values through the registry facet that the device world held when the reader was
 * made. Opening a key only records the path from RegistryKeyPath, and each value read asks the
 * facet again with the root and that path.
 */
#include "Registry.h"

#include <devworld/DeviceWorld.h>

// The access argument is ignored: the reader only reads.
TRegistry::TRegistry(DWORD) : FWorld(devworld::DeviceWorld().Registry) {}

void TRegistry::SetRootKey(HKEY AValue)
{
    // Closing first keeps an open path from being read under another root.
    CloseKey();
    FRootKey = AValue;
}

bool TRegistry::KeyExists(const QString& AKey)
{
    return FWorld
           && FWorld->KeyAccess(FRootKey, devworld::RegistryKeyPath(AKey)) != devworld::TRegistryKeyAccess::Missing;
}

bool TRegistry::OpenKeyReadOnly(const QString& AKey)
{
    // A failed open still leaves the previous key closed.
    CloseKey();
    const QString path = devworld::RegistryKeyPath(AKey);
    if (!FWorld || FWorld->KeyAccess(FRootKey, path) != devworld::TRegistryKeyAccess::Readable)
        return false;
    FOpen = true;
    FCurrentPath = path;
    return true;
}

void TRegistry::CloseKey()
{
    FOpen = false;
    FCurrentPath.clear();
}

std::optional<win::TRegistryValue> TRegistry::Read(const QString& AName)
{
    if (!FOpen || !FWorld)
        return std::nullopt;
    return FWorld->Value(FRootKey, FCurrentPath, AName);
}

bool TRegistry::ValueExists(const QString& AName)
{
    return Read(AName).has_value();
}

QString TRegistry::ReadString(const QString& AName)
{
    const auto value = Read(AName);
    if (!value)
        return QString();
    if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)
        throw ERegistryException(Format(RtlConsts::SInvalidRegType, {AName}));
    // Whole UTF-16 units only; the text ends at the first zero.
    const auto* units = reinterpret_cast<const char16_t*>(value->Data.constData());
    // Odd trailing bytes are dropped: 7 bytes give 3 units.
    const qsizetype count = value->Data.size() / 2;
    qsizetype length = 0;
    // Data without a zero is read in full; the units 'a', 'b', 0, 'c' give "ab".
    while (length < count && units[length] != 0)
        ++length;
    return QString::fromUtf16(units, length);
}
