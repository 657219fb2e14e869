/*
 * An in-memory registry keyed by root and lowercased path, with lowercased value names, so every
 * lookup ignores case. A key exists either because it was added, given a value or denied, or
 * implicitly as an ancestor of a stored key. A denied key reports Denied and yields no values,
 * while an implicit ancestor is readable but has no values.
 */
#include "MemoryRegistryWorld.h"

namespace devworld {

TMemoryRegistryWorld::TKeyName TMemoryRegistryWorld::Name(HKEY ARoot, const QString& AKeyPath)
{
    return {ARoot, RegistryKeyPath(AKeyPath.toLower())};
}

TRegistryKeyAccess TMemoryRegistryWorld::KeyAccess(HKEY ARoot, const QString& AKeyPath)
{
    const TKeyName name = Name(ARoot, AKeyPath);
    std::lock_guard guard(FLock);
    if (const auto it = FKeys.find(name); it != FKeys.end())
        return it->second.Denied ? TRegistryKeyAccess::Denied : TRegistryKeyAccess::Readable;
    if (name.second.isEmpty())
        return TRegistryKeyAccess::Readable;  // the root itself
    const QString prefix = name.second + u'\\';
    for (const auto& [key, value] : FKeys)
        if (key.first == ARoot && key.second.startsWith(prefix))
            return TRegistryKeyAccess::Readable;
    return TRegistryKeyAccess::Missing;
}

std::optional<TRegistryValue> TMemoryRegistryWorld::Value(HKEY ARoot, const QString& AKeyPath, const QString& AName)
{
    std::lock_guard guard(FLock);
    const auto key = FKeys.find(Name(ARoot, AKeyPath));
    // A denied key hides its values exactly as a missing key would.
    if (key == FKeys.end() || key->second.Denied)
        return std::nullopt;
    const auto value = key->second.Values.find(AName.toLower());
    if (value == key->second.Values.end())
        return std::nullopt;
    return value->second;
}

void TMemoryRegistryWorld::AddKey(HKEY ARoot, const QString& AKeyPath)
{
    std::lock_guard guard(FLock);
    // Creates an empty entry and leaves an existing one, with its values and Denied flag, as it
    // was.
    FKeys[Name(ARoot, AKeyPath)];
}

void TMemoryRegistryWorld::SetValue(HKEY ARoot, const QString& AKeyPath, const QString& AName,
                                    const TRegistryValue& AValue)
{
    std::lock_guard guard(FLock);
    FKeys[Name(ARoot, AKeyPath)].Values[AName.toLower()] = AValue;
}

void TMemoryRegistryWorld::SetString(HKEY ARoot, const QString& AKeyPath, const QString& AName, const QString& AText)
{
    SetValue(ARoot, AKeyPath, AName, win::RegistrySz(AText));
}

void TMemoryRegistryWorld::DenyKey(HKEY ARoot, const QString& AKeyPath)
{
    std::lock_guard guard(FLock);
    // Denying a key that was never added creates it, so it then reports Denied instead of Missing.
    FKeys[Name(ARoot, AKeyPath)].Denied = true;
}

void TMemoryRegistryWorld::Clear()
{
    std::lock_guard guard(FLock);
    FKeys.clear();
}

}  // namespace devworld
