#include "stall_probe.h"

#include "stats.h"

#include <QMetaEnum>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <execinfo.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr double kStallMs = 15.0;
constexpr int kSampleEveryMs = 3;
constexpr int kStackDepth = 48;
constexpr std::size_t kStallsKept = 64;

std::int64_t nowNs(clockid_t clock)
{
    timespec ts {};
    ::clock_gettime(clock, &ts);
    return std::int64_t {ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The stack the signal handler took, handed to the watchdog that asked for it.
struct StackSlot
{
    void *frames[kStackDepth];
    std::atomic<int> depth {-1};
};
StackSlot g_slot;

void takeStack(int)
{
    const int depth = ::backtrace(g_slot.frames, kStackDepth);
    g_slot.depth.store(depth, std::memory_order_release);
}

std::mutex g_samplesMutex;
std::vector<ProbedApplication::Sample> g_pending;

std::string readSmall(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string describe(const ProbedApplication::Part &part)
{
    if (part.className == nullptr)
        return "(between events)";
    const char *name = QMetaEnum::fromType<QEvent::Type>().valueToKey(part.type);
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(part.className),
             name != nullptr ? QString::fromLatin1(name) : QString::number(part.type))
        .toStdString();
}

void printCost(const ProbedApplication::Cost &cost, const std::string &what)
{
    std::printf("   %8.1f ms wall %7.1f cpu  minflt %6ld majflt %3ld vcsw %4ld ivcsw %4ld  x%-5d "
                "%s\n",
                cost.wallMs, cost.cpuMs, cost.minorFaults, cost.majorFaults, cost.voluntary,
                cost.involuntary, cost.count, what.c_str());
}

} // namespace

void ProbedApplication::Cost::add(const Cost &other)
{
    wallMs += other.wallMs;
    cpuMs += other.cpuMs;
    minorFaults += other.minorFaults;
    majorFaults += other.majorFaults;
    voluntary += other.voluntary;
    involuntary += other.involuntary;
    count += other.count;
}

ProbedApplication::ProbedApplication(int &argc, char **argv, bool probe)
    : QApplication(argc, argv)
    , m_probe(probe)
{
    if (!m_probe)
        return;
    m_tid = static_cast<int>(::syscall(SYS_gettid));
    struct sigaction action
    {
    };
    action.sa_handler = takeStack;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGRTMIN + 3, &action, nullptr);
    void *warm[4];
    ::backtrace(warm, 4); // loads the unwinder outside the handler
    m_watchdog = std::thread([this] { watch(); });
}

ProbedApplication::~ProbedApplication()
{
    m_stop = true;
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void ProbedApplication::watchHeartbeat(const QObject *timer)
{
    m_heartbeat = timer;
    m_lastTick = -1;
    m_tickAt = -1;
    m_current = {};
    m_stalls.clear();
    const std::lock_guard lock(g_samplesMutex);
    g_pending.clear();
}

void ProbedApplication::watch()
{
    while (!m_stop) {
        ::usleep(kSampleEveryMs * 1000);
        const std::int64_t tick = m_tickAt.load(std::memory_order_acquire);
        if (tick < 0)
            continue;
        const double into = static_cast<double>(nowNs(CLOCK_MONOTONIC) - tick) * 1e-6;
        if (into < 5.0)
            continue;
        Sample sample;
        sample.atMs = into;
        const std::string task = "/proc/self/task/" + std::to_string(m_tid);
        const std::string stat = readSmall(task + "/stat");
        const std::size_t close = stat.rfind(')');
        sample.state
            = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        sample.wchan = readSmall(task + "/wchan");
        g_slot.depth.store(-1);
        ::syscall(SYS_tgkill, ::getpid(), m_tid, SIGRTMIN + 3);
        for (int i = 0; i < 400 && g_slot.depth.load(std::memory_order_acquire) < 0; ++i)
            ::usleep(25);
        const int depth = g_slot.depth.load(std::memory_order_acquire);
        if (depth > 0)
            sample.stack.assign(g_slot.frames, g_slot.frames + depth);
        const std::lock_guard lock(g_samplesMutex);
        if (g_pending.size() < 100)
            g_pending.push_back(std::move(sample));
    }
}

ProbedApplication::Cost ProbedApplication::measure()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    Cost cost;
    cost.wallMs = static_cast<double>(nowNs(CLOCK_MONOTONIC)) * 1e-6;
    cost.cpuMs = static_cast<double>(nowNs(CLOCK_THREAD_CPUTIME_ID)) * 1e-6;
    cost.minorFaults = usage.ru_minflt;
    cost.majorFaults = usage.ru_majflt;
    cost.voluntary = usage.ru_nvcsw;
    cost.involuntary = usage.ru_nivcsw;
    return cost;
}

void ProbedApplication::account(const char *className, QEvent::Type type, const Cost &from,
                                const Cost &to)
{
    Cost cost;
    cost.wallMs = to.wallMs - from.wallMs;
    cost.cpuMs = to.cpuMs - from.cpuMs;
    cost.minorFaults = to.minorFaults - from.minorFaults;
    cost.majorFaults = to.majorFaults - from.majorFaults;
    cost.voluntary = to.voluntary - from.voluntary;
    cost.involuntary = to.involuntary - from.involuntary;
    cost.count = 1;
    m_current.total.add(cost);
    for (Part &part : m_current.parts) {
        if (part.className == className && part.type == type) {
            part.cost.add(cost);
            return;
        }
    }
    m_current.parts.push_back({className, type, cost});
}

void ProbedApplication::tick(std::int64_t now)
{
    if (m_lastTick >= 0) {
        m_current.wallMs = static_cast<double>(now - m_lastTick) * 1e-6;
        std::vector<Sample> samples;
        {
            const std::lock_guard lock(g_samplesMutex);
            samples.swap(g_pending);
        }
        if (m_current.wallMs >= kStallMs) {
            m_current.samples = std::move(samples);
            m_stalls.push_back(std::move(m_current));
            std::sort(m_stalls.begin(), m_stalls.end(),
                      [](const Stall &a, const Stall &b) { return a.wallMs > b.wallMs; });
            if (m_stalls.size() > kStallsKept)
                m_stalls.pop_back();
        }
    }
    m_current = {};
    m_lastTick = now;
    m_tickAt.store(now, std::memory_order_release);
}

bool ProbedApplication::notify(QObject *receiver, QEvent *event)
{
    if (!m_probe || m_depth > 0 || m_heartbeat == nullptr) {
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        return result;
    }
    const Cost start = measure();
    if (m_haveLastEnd)
        account(nullptr, QEvent::None, m_lastEnd, start);
    // Taken before: the event and the receiver may be gone after.
    const char *className = receiver->metaObject()->className();
    const QEvent::Type type = event->type();
    if (receiver == m_heartbeat && type == QEvent::Timer)
        tick(nowNs(CLOCK_MONOTONIC));
    ++m_depth;
    const bool result = QApplication::notify(receiver, event);
    --m_depth;
    m_lastEnd = measure();
    m_haveLastEnd = true;
    account(className, type, start, m_lastEnd);
    return result;
}

void ProbedApplication::report(const std::string &title)
{
    if (!m_probe)
        return;
    printTitle("probe: " + title + ": the longest stalls, by event");
    std::map<std::string, int> stacks;
    for (std::size_t i = 0; i < m_stalls.size(); ++i) {
        Stall &stall = m_stalls[i];
        if (i < 10) {
            std::printf("   stall of %.1f ms:\n", stall.wallMs);
            printCost(stall.total, "all");
            std::sort(stall.parts.begin(), stall.parts.end(),
                      [](const Part &a, const Part &b) { return a.cost.wallMs > b.cost.wallMs; });
            for (std::size_t p = 0; p < stall.parts.size() && p < 6; ++p)
                printCost(stall.parts[p].cost, describe(stall.parts[p]));
        }
        for (const Sample &sample : stall.samples) {
            std::string text
                = std::string("state ") + sample.state + " wchan " + sample.wchan + "\n";
            // backtrace_symbols hands back one malloc'd block for all the names.
            const std::unique_ptr<char *, decltype(&std::free)> names(
                ::backtrace_symbols(sample.stack.data(), static_cast<int>(sample.stack.size())),
                &std::free);
            for (std::size_t f = 2; names && f < sample.stack.size() && f < 26; ++f)
                text += std::string("         ") + names.get()[f] + "\n";
            ++stacks[text];
        }
    }
    std::vector<std::pair<int, std::string>> byCount;
    byCount.reserve(stacks.size());
    for (const auto &[text, count] : stacks)
        byCount.emplace_back(count, text);
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("   stacks taken in stalls of %.0f ms or more (%zu stalls), the most seen first:\n",
                kStallMs, m_stalls.size());
    for (std::size_t i = 0; i < byCount.size() && i < 12; ++i)
        std::printf("   x%d %s", byCount[i].first, byCount[i].second.c_str());
    std::fflush(stdout);
}

} // namespace bench
