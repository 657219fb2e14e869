#include "MemoryNotificationWorld.h"

#include <win/Dbt.h>
#include <win/HiddenWindow.h>

namespace devworld {

// Passing false lifts an earlier refusal; repeating either call has no further effect because the
// sets hold each class once.
void TMemoryNotificationWorld::RefuseRegistration(const TGUID& AClass, bool ARefuse)
{
    std::lock_guard guard(FTestLock);
    if (ARefuse)
        FRefusedRegistrations.insert(AClass);
    else
        FRefusedRegistrations.erase(AClass);
}

void TMemoryNotificationWorld::RefuseWithdrawal(const TGUID& AClass, bool ARefuse)
{
    std::lock_guard guard(FTestLock);
    if (ARefuse)
        FRefusedWithdrawals.insert(AClass);
    else
        FRefusedWithdrawals.erase(AClass);
}

// Goes through the base's DeviceInterfaceEvent, so a test's arrival takes the same path as a real
// one.
void TMemoryNotificationWorld::Arrive(const TGUID& AClass, const QString& AName)
{
    DeviceInterfaceEvent(DBT_DEVICEARRIVAL, AClass, AName);
}

void TMemoryNotificationWorld::Remove(const TGUID& AClass, const QString& AName)
{
    DeviceInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, AClass, AName);
}

QList<TGUID> TMemoryNotificationWorld::RegistrationAttempts() const
{
    std::lock_guard guard(FTestLock);
    return FRegistrationAttempts;
}

QList<TMemoryNotificationWorld::TWithdrawal> TMemoryNotificationWorld::Withdrawals() const
{
    std::lock_guard guard(FTestLock);
    return FWithdrawals;
}

// The attempt is logged before the decision, so refused registrations appear in
// RegistrationAttempts too.
bool TMemoryNotificationWorld::AcceptRegistration(HWND, const TGUID& AClass)
{
    std::lock_guard guard(FTestLock);
    FRegistrationAttempts.append(AClass);
    return !FRefusedRegistrations.count(AClass);
}

bool TMemoryNotificationWorld::AcceptWithdrawal(HWND ARecipient, const TGUID& AClass)
{
    std::lock_guard guard(FTestLock);
    // IsWindow is checked at the moment of withdrawal, letting tests see whether the registration
    // outlived its window.
    FWithdrawals.append({AClass, win::IsWindow(ARecipient)});
    return !FRefusedWithdrawals.count(AClass);
}

}  // namespace devworld
