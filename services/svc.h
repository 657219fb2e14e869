#pragma once
// The service locator: the program's long-lived services, stored by the start-up, and the
// observer thread, which the unit's initialisation creates and registers in the container.
// The accessors read at the moment of the call, cache nothing and take no lock.
//
// The two service slots and their accessors live in this header alone, so that a user of a
// slot (the flashing service reads the package manager) does not link the observer thread;
// the program still holds one slot of each.

class TsvcResMng;
class TsvcBsl430;
class TdvcObserverTh;

// The package manager; empty until the start-up has stored it.
inline TsvcResMng* svcResMng = nullptr;
// The flashing service; empty until the start-up has stored it.
inline TsvcBsl430* svcBsl430 = nullptr;

// The content of svcResMng at the moment of the call.
inline TsvcResMng* GetSvcResMng()
{
    return svcResMng;
}
// The content of svcBsl430 at the moment of the call.
inline TsvcBsl430* GetSvcBsl430()
{
    return svcBsl430;
}
// The observer thread registered in the global container (defined with the unit's
// initialisation, in the services target).
TdvcObserverTh* GetDvcObserverTh();

namespace svc {
// Creates the observer thread and registers it; raises when it cannot be created.
void Initialization();
// Terminates the observer thread and waits until it has released its objects.
void Finalization();
}  // namespace svc
