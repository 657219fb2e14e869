#pragma once
// The device world's facet for the registry: keys and values as the registry reader asks
// for them. Key paths come without a leading or final backslash; keys and value names
// compare without regard to letter case.

#include <win/RegistryValue.h>

#include <QString>

#include <optional>

namespace devworld {

using win::TRegistryValue;

enum class TRegistryKeyAccess { Missing, Readable, Denied };

// AKeyPath without its leading and final backslashes, as the facet takes it.
QString RegistryKeyPath(QString AKeyPath);

class IRegistryWorld {
public:
    virtual ~IRegistryWorld() = default;
    virtual TRegistryKeyAccess KeyAccess(HKEY ARoot, const QString& AKeyPath) = 0;
    virtual std::optional<TRegistryValue> Value(HKEY ARoot, const QString& AKeyPath, const QString& AName) = 0;
};

}  // namespace devworld
