#include "svc.h"

#include "svc.dvcObserverTh.h"

#include <rtl/Thread.h>
#include <spring/Container.h>

#include <atomic>
#include <chrono>
#include <memory>

TdvcObserverTh* GetDvcObserverTh()
{
    return GlobalContainer().Resolve<TdvcObserverTh>();
}

void svc::Initialization()
{
    TdvcObserverTh* observer = TThread::Create<TdvcObserverTh>();
    GlobalContainer().RegisterInstance<TdvcObserverTh>(observer);
    GlobalContainer().Build();
}

// The observer thread releases its notification window through the main thread and holds a
// logger of the factory: the units finalised after this one must find it gone. So the main
// thread serves its hand-offs, sleeping until each arrives, until OnTerminate has run. The
// wait has a bound; a thread that overstays it is left to the end of the process.
void svc::Finalization()
{
    using namespace std::chrono;
    TdvcObserverTh* observer = GetDvcObserverTh();
    auto released = std::make_shared<std::atomic<bool>>(false);
    observer->SetOnTerminate([released](TObject*) { *released = true; });
    observer->Terminate();
    const auto deadline = steady_clock::now() + seconds(10);
    while (!*released) {
        const milliseconds left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            break;
        CheckSynchronize(left);
    }
}
