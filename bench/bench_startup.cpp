// Start-up of the real program: from spawning the process to its main window shown and
// painted, and resident memory at that moment. The program is not changed: a preloaded probe
// reports the moments (see startup_probe.cpp).

#include "fd/error_text.h"
#include "proc_stats.h"
#include "stats.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Spawns the program afresh for each sample, with the probe in LD_PRELOAD and the write end of a
// pipe left open for its report. One text line of five numbers comes back; it is combined with a
// clock reading taken just before the spawn to give the times and memory of one run. The main
// function discards one warm-up run, gathers ten more into one vector per figure and prints their
// distributions, with verdicts on the total time and on resident memory.
extern char **environ;

namespace {

// The figures mean something only while ok is true; otherwise failure says why. The spans overlap:
// with main at 20 ms after the spawn, shown at 90 and painted at 100, spawnToPaintedMs 100 is 20 +
// 70 + 10, and mainToPaintedMs is 80.
struct Run
{
    bool ok = false;
    double spawnToPaintedMs = 0;
    double mainToPaintedMs = 0; // from the probe's load, just before main
    double spawnToMainMs = 0;
    double mainToShownMs = 0; // QApplication and the window built, show() called
    double shownToPaintedMs = 0;
    double rssMB = 0;
    std::string failure;
};

Run startOnce(const char *program, const char *probe)
{
    Run run;
    int report[2];
    // The child inherits the write end under the same number, which is how the environment entry
    // below can name it. The read end is closed on exec and stays with this process alone.
    if (::pipe(report) != 0) {
        run.failure = "pipe failed";
        return run;
    }
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);

    std::vector<std::string> settings;
    bool asanOptions = false;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        asanOptions = asanOptions || entry.rfind("ASAN_OPTIONS=", 0) == 0;
        // Inherited values of the three names set below are dropped, so the child finds one entry
        // for each.
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0
            || entry.rfind("VESKOR_BENCH_REPORT_FD=", 0) == 0)
            continue;
        settings.push_back(entry);
    }
    settings.push_back(std::string("LD_PRELOAD=") + probe);
    settings.push_back("QT_QPA_PLATFORM=offscreen");
    settings.push_back("VESKOR_BENCH_REPORT_FD=" + std::to_string(report[1]));
    // A sanitizer build insists on its runtime coming first; the probe comes before it.
    if (!asanOptions)
        settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    // These pointers reach into the strings of settings, so nothing may be added to it from here
    // on: a reallocation would leave them dangling.
    std::vector<char *> env;
    env.reserve(settings.size() + 1);
    for (auto &entry : settings)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::string programArg = program;
    char *argv[] = {programArg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    // Read before the call, so the cost of the spawn itself is counted.
    const std::int64_t spawnedNs = bench::monotonicNanoseconds();
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (spawned != 0) {
        ::close(report[0]);
        run.failure = "cannot start the program: " + veskor::errorText(spawned);
        return run;
    }

    // Reading ends at end of file, on an error, or after 20 s with no data. End of file needs
    // every copy of the write end closed, hence the close of this process's own copy right after
    // the spawn.
    std::string text;
    pollfd readable {report[0], POLLIN, 0};
    while (::poll(&readable, 1, 20'000) > 0) {
        char buffer[256];
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    // A silent child is killed so that the wait below can end; one that reported is left to exit
    // by itself.
    if (text.empty())
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }

    long long loaded = 0;
    long long shown = 0;
    long long painted = 0;
    long long rssKb = 0;
    long long peakKb = 0;
    // Fewer than five numbers, as from a cut-off report, fails the run.
    if (std::sscanf(text.c_str(), "%lld %lld %lld %lld %lld", &loaded, &shown, &painted, &rssKb,
                    &peakKb)
        != 5) {
        run.failure = "the program reported nothing (exit status " + std::to_string(status) + ")";
        return run;
    }
    // Nanoseconds to milliseconds: 1,500,000 becomes 1.5.
    auto ms = [](long long from, long long to) {
        return static_cast<double>(to - from) * 1e-6;
    };
    run.ok = true;
    run.spawnToPaintedMs = ms(spawnedNs, painted);
    run.mainToPaintedMs = ms(loaded, painted);
    run.spawnToMainMs = ms(spawnedNs, loaded);
    run.mainToShownMs = ms(loaded, shown);
    run.shownToPaintedMs = ms(shown, painted);
    // Units of 1024 bytes to 10^6 bytes: 50,000 becomes 51.2.
    run.rssMB = static_cast<double>(rssKb) * 1024.0 / 1e6;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::parseOptions(argc, argv);
    const char *program = VESKOR_PROGRAM;
    const char *probe = VESKOR_STARTUP_PROBE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--program") == 0)
            program = argv[i + 1];
    }
    constexpr int kRuns = 10;

    bench::printTitle(std::string("start-up: ") + program + " on the offscreen platform, "
                      + std::to_string(kRuns) + " runs after one warm-up");
    // A failure here ends the bench, while a later failed run is printed and skipped, leaving
    // fewer samples.
    const Run warmUp = startOnce(program, probe);
    if (!warmUp.ok) {
        std::printf("   %s\n", warmUp.failure.c_str());
        return 1;
    }
    std::vector<double> spawnToPainted, mainToPainted, spawnToMain, mainToShown, shownToPainted,
        rss;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = startOnce(program, probe);
        if (!run.ok) {
            std::printf("   run %d: %s\n", i + 1, run.failure.c_str());
            continue;
        }
        spawnToPainted.push_back(run.spawnToPaintedMs);
        mainToPainted.push_back(run.mainToPaintedMs);
        spawnToMain.push_back(run.spawnToMainMs);
        mainToShown.push_back(run.mainToShownMs);
        shownToPainted.push_back(run.shownToPaintedMs);
        rss.push_back(run.rssMB);
    }
    const bench::Summary total = bench::summarize(spawnToPainted);
    // The verdict is on the median, so a single slow run does not decide it.
    bench::printDistribution("process spawn -> window shown and painted", total, "ms", "median",
                             "< 150 ms", bench::atMost(total.median, 150.0), 1);
    bench::printDistribution("main -> window shown and painted", bench::summarize(mainToPainted),
                             "ms", {}, {}, bench::Verdict::None, 1);
    bench::printDistribution("part: spawn -> main (loading, linking)",
                             bench::summarize(spawnToMain), "ms", {}, {}, bench::Verdict::None, 1);
    bench::printDistribution("part: main -> show() (application, window built)",
                             bench::summarize(mainToShown), "ms", {}, {}, bench::Verdict::None, 1);
    bench::printDistribution("part: show() -> first paint done", bench::summarize(shownToPainted),
                             "ms", {}, {}, bench::Verdict::None, 1);
    const bench::Summary resident = bench::summarize(rss);
    bench::printDistribution("resident memory when painted (10^6 B)", resident, "MB", "median",
                             "<= 40 MB", bench::atMost(resident.median, 40.0), 1);
    return 0;
}
