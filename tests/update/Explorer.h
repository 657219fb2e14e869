#pragma once
// Runs whole updates under fault schedules: the real flashing service and the real BSL library
// (behind the test spy) against the simulated analyzer with datasheet timing, all on virtual
// clocks in this process. After each run it checks what must hold whatever went wrong, then
// runs one clean update. Needs a QCoreApplication and the explorer's package (the small test
// image) built into the program. One explorer per process: the library, the bus and the clock
// are process-wide.

#include "Schedule.h"

#include <memory>
#include <string>
#include <vector>

namespace explorer {

struct TOutcome {
    std::string Ending;                 // the last progress message of the faulty run
    std::vector<std::string> Failures;  // broken checks, in words; empty: all held
    // The reset vector's write, the last of all, stored wrong while the device was lost right
    // after it: no host can blank it then, so this is no broken check.
    bool LastWriteLost = false;
};

class TExplorer {
public:
    TExplorer();
    ~TExplorer();
    TExplorer(const TExplorer&) = delete;
    TExplorer& operator=(const TExplorer&) = delete;

    TSchedule Draw(std::uint64_t ASeed) const;
    TOutcome Run(const TSchedule& ASchedule);

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace explorer
