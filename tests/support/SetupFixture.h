#pragma once
// An in-memory device world with a setup facet for one test, selected while the fixture
// lives; SetupAPI is bound meanwhile.

#include <devworld/DeviceWorld.h>
#include <doubles/MemorySetupWorld.h>
#include <win/SetupApi.h>

#include <memory>

class TSetupFixture {
public:
    TSetupFixture() : Setup(std::make_shared<devworld::TMemorySetupWorld>())
    {
        devworld::TDeviceWorld world = devworld::DeviceWorld();
        world.Setup = Setup;
        devworld::SelectDeviceWorld(world);
        FLoaded = LoadSetupApi();
    }
    ~TSetupFixture()
    {
        if (FLoaded)
            UnloadSetupApi();
        devworld::TDeviceWorld world = devworld::DeviceWorld();
        world.Setup.reset();
        devworld::SelectDeviceWorld(world);
    }
    TSetupFixture(const TSetupFixture&) = delete;
    TSetupFixture& operator=(const TSetupFixture&) = delete;

    bool Loaded() const { return FLoaded; }

    std::shared_ptr<devworld::TMemorySetupWorld> Setup;

private:
    bool FLoaded = false;
};
