// Runs the fault-schedule explorer over as many seeds as asked and prints how many updates
// ended which way, and every schedule that broke a check (its seed replays it). The library,
// the simulated bus and the clock are process-wide, so each job is a process of its own; its
// log records go nowhere.
// Usage: soak_explorer [--schedules N] [--seed S] [--jobs J]

#include <Explorer.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Defaults are used for any option not given; a repeated option keeps its last value.
struct TOptions {
    std::uint64_t Schedules = 1000;
    std::uint64_t Seed = 1;
    int Jobs = 1;
};

// Options come in name/value pairs. A trailing name with no value, a value with anything after its
// digits, an unknown name, or a --jobs outside 1..256 makes the whole command line fail, and main
// then prints the usage.
bool ParseOptions(int argc, char** argv, TOptions& AOptions)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(argv[++i], &end, 10);
        if (!end || *end != '\0')
            return false;
        if (name == "--schedules")
            AOptions.Schedules = value;
        else if (name == "--seed")
            AOptions.Seed = value;
        else if (name == "--jobs" && value >= 1 && value <= 256)
            AOptions.Jobs = int(value);
        else
            return false;
    }
    return true;
}

// One line, whatever the text holds.
std::string OneLine(std::string AText)
{
    // Each record goes through a pipe as a single tab-separated line, so tabs and newlines inside
    // a field are turned into 0x1f first.
    for (char& c : AText)
        if (c == '\n' || c == '\t')
            c = '\x1f';
    return AText;
}

// Reverses OneLine for printing: every 0x1f becomes a newline, so a tab that was in the original
// text also comes back as a newline.
std::string Lines(std::string AText)
{
    for (char& c : AText)
        if (c == '\x1f')
            c = '\n';
    return AText;
}

// Loops because write may take only part of the text. On an error or a zero-byte write the child
// leaves with status 3, which the parent counts as a job that died.
void WriteAll(int AFd, const std::string& AText)
{
    for (std::size_t done = 0; done < AText.size();) {
        const ssize_t n = ::write(AFd, AText.data() + done, AText.size() - done);
        if (n <= 0)
            std::_Exit(3);
        done += std::size_t(n);
    }
}

// A job: its own private folders, the seeds first + k * step, one line to AFd per seed:
// "seed<TAB>failures<TAB>ending<TAB>report".
[[noreturn]] void RunJob(const TOptions& AOptions, int AJob, const std::string& AFolder, int AFd)
{
    // Setting these variables to a private folder per job keeps the files of one process away from
    // those of the others.
    const std::string home = AFolder + "/job" + std::to_string(AJob);
    ::mkdir(home.c_str(), 0700);
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "HOME"})
        ::setenv(name, home.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    // QCoreApplication keeps references to argc and argv, so both are locals that live as long as
    // app.
    int argc = 1;
    char name[] = "soak_explorer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    explorer::TExplorer explorer;
    // Job k takes every Jobs-th index, starting at k. With Schedules 10 and Jobs 3, job 1 runs
    // indices 1, 4 and 7, so it runs seeds Seed+1, Seed+4 and Seed+7.
    for (std::uint64_t i = std::uint64_t(AJob); i < AOptions.Schedules; i += std::uint64_t(AOptions.Jobs)) {
        const explorer::TSchedule schedule = explorer.Draw(AOptions.Seed + i);
        const explorer::TOutcome outcome = explorer.Run(schedule);
        std::string report;
        // A report is built only for a schedule that broke a check or lost the last write. An
        // empty report field tells the parent there is nothing to show.
        if (!outcome.Failures.empty() || outcome.LastWriteLost) {
            report = explorer::Describe(schedule) + "\n  ended with \"" + outcome.Ending + "\"";
            for (const std::string& failure : outcome.Failures)
                report += "\n  BROKEN: " + failure;
        }
        const std::string ending = outcome.Ending
                                   + (outcome.LastWriteLost ? " (the reset vector stored wrong, the device lost)" : "");
        WriteAll(AFd, std::to_string(schedule.Seed) + "\t" + std::to_string(outcome.Failures.size()) + "\t"
                          + OneLine(ending) + "\t" + OneLine(report) + "\n");
    }
    // _Exit skips destructors and atexit handlers, so the forked child never returns into main's
    // code. Its exit closes the pipe, and the parent then sees end of file.
    std::_Exit(0);
}

// A job that reports nothing for this long is taken for hung and killed: one schedule takes
// milliseconds.
constexpr auto cHung = std::chrono::seconds(120);

// The parent's view of one child. Pending holds a line that is not complete yet. LastSeed and Any
// record the last seed the child reported, so that a death can be tied to the seed after it.
struct TJob {
    pid_t Pid = -1;
    int Fd = -1;
    std::string Pending;
    std::uint64_t LastSeed = 0;
    bool Any = false;
    std::chrono::steady_clock::time_point LastHeard;
    bool Killed = false;
};

}  // namespace

int main(int argc, char** argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: soak_explorer [--schedules N] [--seed S] [--jobs J]\n");
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, which is why folder is a writable string rather than a
    // literal.
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/soak_explorer.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("soak_explorer: mkdtemp");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<TJob> jobs(std::size_t(options.Jobs));
    for (int k = 0; k < options.Jobs; ++k) {
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("soak_explorer: pipe");
            return 2;
        }
        const pid_t pid = ::fork();
        // The child keeps only the write end. RunJob does not return, so the child never reaches
        // the parent code below.
        if (pid == 0) {
            ::close(fds[0]);
            RunJob(options, k, folder, fds[1]);
        }
        ::close(fds[1]);
        // The parent closed its copy of the write end just above, so the read end reaches end of
        // file once this child exits.
        jobs[std::size_t(k)].Pid = pid;
        jobs[std::size_t(k)].Fd = fds[0];
        jobs[std::size_t(k)].LastHeard = start;
    }

    std::map<std::string, std::uint64_t> endings;
    std::vector<std::string> broken;
    std::vector<std::string> excused;  // the reset vector stored wrong, the device lost
    std::uint64_t done = 0;
    auto lastNote = start;
    for (;;) {
        std::vector<pollfd> polls;
        for (const TJob& job : jobs)
            if (job.Fd >= 0)
                polls.push_back({job.Fd, POLLIN, 0});
        // No open pipes left means every child has closed its end. The one-second poll timeout
        // lets the hang check below run even while no child writes.
        if (polls.empty())
            break;
        ::poll(polls.data(), polls.size(), 1000);
        for (TJob& job : jobs) {
            if (job.Fd < 0)
                continue;
            pollfd probe{job.Fd, POLLIN, 0};
            // Each job is probed again with a zero timeout, so the results of the shared poll are
            // not needed. A silent job is killed once after cHung. Its pipe then closes, and a
            // later read returns zero.
            if (::poll(&probe, 1, 0) <= 0) {
                if (!job.Killed && std::chrono::steady_clock::now() - job.LastHeard > cHung) {
                    ::kill(job.Pid, SIGKILL);
                    job.Killed = true;
                }
                continue;
            }
            job.LastHeard = std::chrono::steady_clock::now();
            char buf[65536];
            // A read of zero or less is treated as end of file. The job's descriptor is closed and
            // set to -1, which drops it from the next poll set.
            const ssize_t n = ::read(job.Fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(job.Fd);
                job.Fd = -1;
                continue;
            }
            job.Pending.append(buf, std::size_t(n));
            for (std::size_t eol; (eol = job.Pending.find('\n')) != std::string::npos;) {
                const std::string line = job.Pending.substr(0, eol);
                job.Pending.erase(0, eol + 1);
                // Fields: seed, failure count, ending, report. For "7\t0\tdone\t" the ending is
                // "done" and the report is empty.
                const std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
                job.LastSeed = std::strtoull(line.c_str(), nullptr, 10);
                job.Any = true;
                ++done;
                ++endings[line.substr(t2 + 1, t3 - t2 - 1)];
                // A nonzero count marks the schedule as broken. With no failures, a nonempty
                // report can only come from a lost last write, and that case is listed as excused.
                if (line.substr(t1 + 1, t2 - t1 - 1) != "0")
                    broken.push_back(Lines(line.substr(t3 + 1)));
                else if (t3 + 1 < line.size())
                    excused.push_back(Lines(line.substr(t3 + 1)));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastNote > std::chrono::seconds(10)) {
            lastNote = now;
            std::fprintf(stderr, "soak_explorer: %llu of %llu, %zu broke a check\n", (unsigned long long)done,
                         (unsigned long long)options.Schedules, broken.size());
        }
    }
    int died = 0;
    for (int k = 0; k < options.Jobs; ++k) {
        const TJob& job = jobs[std::size_t(k)];
        int status = 0;
        ::waitpid(job.Pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            continue;
        ++died;
        // This is the seed the job would have run next. With Seed 1 and Jobs 4, a job whose last
        // report was seed 11 died on seed 15. A job that never reported died on its first seed,
        // Seed + k.
        const std::uint64_t next = job.Any ? job.LastSeed + std::uint64_t(options.Jobs)
                                           : options.Seed + std::uint64_t(k);
        broken.push_back("job " + std::to_string(k) + (job.Killed ? " hung, killed, " : " ") + "ended with "
                         + (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "status " + std::to_string(WEXITSTATUS(status)))
                         + " while running seed " + std::to_string(next));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code removal;
    // The error_code overload reports a failure instead of throwing, so a leftover folder gives
    // only a warning.
    std::filesystem::remove_all(folder, removal);
    if (removal)
        std::fprintf(stderr, "soak_explorer: could not remove %s: %s\n", folder.c_str(), removal.message().c_str());

    std::printf("soak_explorer: %llu schedules from seed %llu on %d processes in %.1f s (%.1f schedules/s)\n",
                (unsigned long long)done, (unsigned long long)options.Seed, options.Jobs, seconds,
                seconds > 0 ? double(done) / seconds : 0.0);
    std::printf("  updates ended (last report):\n");
    for (const auto& [ending, count] : endings)
        std::printf("  %9llu  %s\n", (unsigned long long)count, ending.c_str());
    // Each dead job added one entry to broken, so those entries are subtracted to count the
    // schedules alone.
    std::printf("  schedules that broke a check: %zu\n", broken.size() - std::size_t(died));
    std::printf("  jobs that died: %d\n", died);
    for (const std::string& report : broken)
        std::printf("%s\n", report.c_str());
    if (!excused.empty())
        std::printf("  no host could have blanked the reset vector (the first %zu of %zu):\n",
                    std::min<std::size_t>(excused.size(), 10), excused.size());
    for (std::size_t i = 0; i < excused.size() && i < 10; ++i)
        std::printf("%s\n", excused[i].c_str());
    // Broken schedules and dead jobs make the exit status 1. Excused schedules do not.
    return broken.empty() ? 0 : 1;
}
