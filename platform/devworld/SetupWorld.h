#pragma once
// The setup-class facet of the device world: which devices of a setup class are present and
// what their Plug and Play properties hold, typed as the registry types them.

#include <win/RegistryValue.h>

#include <rtl/GUID.h>

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace devworld {

using win::TRegistryValue;

// A present device: its setup class, its device instance and its properties by SPDRP code.
struct TSetupDevice {
    TGUID ClassGuid;
    DWORD DevInst = 0;
    std::map<DWORD, TRegistryValue> Properties;
};

class ISetupWorld {
public:
    virtual ~ISetupWorld() = default;
    // The devices present now whose setup class is AClass (none for a GUID that is no setup
    // class). False, with the system error in AError, when the class cannot be listed.
    virtual bool PresentDevices(const TGUID& AClass, std::vector<TSetupDevice>& ADevices, DWORD& AError) = 0;
    // The description of the setup class; none for a GUID that names no setup class.
    virtual std::optional<QString> ClassDescription(const TGUID& AClass) = 0;
};

}  // namespace devworld
