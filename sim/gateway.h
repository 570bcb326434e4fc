#pragma once

#include "commands.h"
#include "device.h"
#include "faults.h"
#include "fd/event_fd.h"
#include "fd/mutex.h"
#include "line_settings.h"
#include "output_queue.h"
#include "parser.h"
#include "pty.h"
#include "recorder.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// A simulated gateway on a pseudo-terminal. open() creates the pty and serves its master on a
// thread of its own: the program under test opens devicePath() as its serial port, and the
// simulator records what arrives, answers like the gateway (reply bytes: commands.h; framing
// rules: parser.h) and injects faults on demand (faults.h).
//
// The line matters: while the slave is not set to the model's rate (modelBaud()) with two stop
// bits, the gateway cannot read the program's bytes. It then carries nothing out, records
// kErrorLine, and answers each byte with one scrambled byte (scramble()); its reports and flood
// bytes come out scrambled too. send() is the test's own and always goes out as given.
//
// Reports: while bit 3 of the common configuration is set, a change of an input that the
// outside world drives (setInputLevel(), setPortInput(), editState()) sends
// kReportMarker, the code that reads that input, the new reading:
//   VT-5120 I/O line n (an input):     0xE0, 0x17 + n, kLineLow or kLineHigh
//   VT-5340 port p (its input pins):   0xE0, 0x17 + p, the new PIN byte
// A change of an output, made by a command, is no report: the program made it itself.
//
// Every public method may be called from any thread while the gateway serves; the serving
// thread never waits for another thread beyond the short moments either holds the lock, so a
// GUI thread that owns a gateway is never held up by it. open(), close(), unplug() and replug()
// belong to one controlling thread; close() returns within one wake-up of the serving thread.
namespace vtsim {

// First byte of an unsolicited input report.
inline constexpr std::uint8_t kReportMarker = 0xE0;

class Gateway
{
public:
    explicit Gateway(Model model = Model::VT5340);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Opens a new pty and starts serving it; true when already open.
    bool open(std::string *error = nullptr);
    // Stops serving and closes the master. Records and device state are kept.
    void close();
    bool isOpen() const;
    // The slave path for the program to open; empty while closed or unplugged.
    std::string devicePath() const;

    Model model() const;
    void setModel(Model model);

    // The line settings the program applied to the slave. All zero while closed.
    LineSettings lineSettings() const;
    // True while the slave is set the way the model expects (rate and two stop bits).
    bool lineMatches() const;
    // Back to raw 9600 8N1 without flow control: a pty keeps what the last program applied.
    void resetLineSettings();

    // What arrived, in order: every byte, and the same bytes cut into commands (a frame that
    // holds several commands gives several entries; an incomplete frame gives none yet; bytes
    // misread at a wrong rate give none).
    std::vector<std::uint8_t> received() const;
    std::vector<std::vector<std::uint8_t>> commands() const;
    // Every byte written to the program, replies and send() alike.
    std::vector<std::uint8_t> sent() const;
    // Each waits until at least `count` bytes (or commands) are recorded; false on time-out.
    // A received byte has been carried out by the time it is recorded.
    bool waitForReceived(std::size_t count, int timeoutMs) const;
    bool waitForCommands(std::size_t count, int timeoutMs) const;
    bool waitForSent(std::size_t count, int timeoutMs) const;
    // Waits until the gateway has seen a program open (or close) the slave.
    bool waitForSlaveOpen(bool open, int timeoutMs) const;
    void clearReceived(); // bytes and commands
    void clearSent();

    // Recording is on by default, for tests. A gateway that serves for a whole session (the
    // program's built-in one, vtsim) turns it off so that memory stays flat however much
    // passes: off drops what was recorded and records nothing more. The counts below and the
    // waitFor...() functions work either way; they count since the last clear.
    void setRecording(bool on);
    bool isRecording() const;
    std::size_t receivedCount() const;
    std::size_t commandCount() const;
    std::size_t sentCount() const;
    // Bytes queued for the program and not written yet: replies held by a delay or a split,
    // reports and send() alike. Zero means everything made so far has reached the pty.
    std::size_t unsentCount() const;

    // Faults. send(): unsolicited bytes, queued behind any reply not yet written (ignored
    // while not serving). The others as FaultPlan describes; clearFaults() ends them all
    // (the flood too) and lets replies held by a delay go at once.
    void send(std::vector<std::uint8_t> bytes);
    void scriptReply(std::vector<std::uint8_t> bytes);
    void setReplyEnabled(bool enabled);
    void splitNextReply(std::size_t firstPart);
    void setSplitEveryReply(std::size_t firstPart); // 0: off
    void appendToNextReply(std::vector<std::uint8_t> bytes);
    void setExtraBytes(std::vector<std::uint8_t> bytes); // after every reply; empty: off
    void setGarble(bool on);
    void setReplyDelay(int ms); // 0: off
    // Unsolicited bytes 00 01 02 ... FF 00 ... at `bytesPerSecond` (0: off) while a program
    // has the slave open, paced by the serving thread's own clock. The gateway holds at most
    // kFloodBacklog bytes unwritten: what a slow reader cannot take is never made, so a flood
    // neither outruns the line nor piles up in memory.
    void setFlood(unsigned bytesPerSecond);
    void clearFaults();
    // The pace of a real line (not a fault: clearFaults() keeps it): each byte received is
    // carried out one byte time of the model's line after the one before it has come (44 us
    // at 250000 bit/s 8N2, 95.5 us at 115200), a reply starts kTurnaround after the command's
    // last byte, and each byte sent reaches the program one byte time after the one before it.
    // Off (the default), the gateway answers as fast as the pty carries the bytes.
    void setWireSpeed(bool on);
    bool wireSpeed() const;
    static constexpr std::chrono::microseconds kTurnaround {20};
    // Closes the master as a pulled cable would: the program's slave sees a hang-up and EIO.
    // Replies not yet written are lost; records and device state are kept.
    void unplug();
    // A new pty, served again; its path may differ. Returns the path, empty on failure.
    std::string replug(std::string *error = nullptr);

    // Device state, for tests to check and to prepare (input levels, bits 5-7 of the common
    // configuration). editState() changes it atomically with respect to the serving thread,
    // and reports the input changes it made.
    DeviceState state() const;
    void editState(const std::function<void(DeviceState &)> &edit);
    // Everything back to a new gateway's state, non-volatile memories included.
    void resetState();
    // Power off and on (commands.h, powerCycle()): volatile state back to power-up, memories
    // and the outside world kept, Autoload applied.
    void powerCycle();
    // The outside world: the level driven onto VT-5120 I/O line `line` (0-2), and onto the pins
    // of a VT-5340 port. A change that the gateway sees is reported while Reports is on.
    void setInputLevel(std::size_t line, bool level);
    void setPortInput(PortIndex port, std::uint8_t levels);

    // A look at the traffic, for tools: called for each command carried out (its frame), each
    // answer (its reply bytes, after faults, in the order they will go out), each report, and each
    // run of bytes misread at a wrong line setting. It runs on the serving thread (reports: on
    // the thread that changed the input), outside the gateway's lock, so it may call the
    // gateway; it must not block for long. An empty function removes it.
    enum class TraceKind { Command, Answer, Report, Misread };
    using Observer = std::function<void(TraceKind, std::span<const std::uint8_t>)>;
    void setObserver(Observer observer);

    static constexpr std::size_t kFloodBacklog = std::size_t {64} * 1024;
    // Replies and reports beyond this many unwritten bytes are dropped, as by a device whose
    // transmit buffer has overflowed; only a program that stops reading gets there.
    static constexpr std::size_t kMaxUnwritten = std::size_t {1024} * 1024;

private:
    struct DrainWait;
    struct TraceEvent
    {
        TraceKind kind;
        std::vector<std::uint8_t> bytes;
    };
    using Events = std::vector<TraceEvent>;

    void stopServing();
    void serve(int masterFd, int wakeFd, int opensFd);
    void takeInput(const std::uint8_t *bytes, std::size_t count, const LineSettings &line,
                   Clock::time_point arrived);
    // `chunk` made for what came whole at `arrived`, marked so when the line is paced.
    Chunk answering(Chunk chunk, Clock::time_point arrived) const REQUIRES(m_mutex);
    // Paced: what was read waits in m_inbox until its byte time has passed.
    struct Incoming
    {
        std::uint8_t byte;
        Clock::time_point due;
        LineSettings line;
    };
    // Carries out the bytes whose time has come; returns when the next one is due, if any.
    std::optional<Clock::time_point> takeDueInput();
    // The pace of the bytes sent: how many of `waiting` may be written now; `wakeAt` set to
    // when the next may, when that is none.
    std::size_t pacedBytes(std::size_t waiting, const Chunk &chunk,
                           std::optional<Clock::time_point> &wakeAt) REQUIRES(m_mutex);
    // Reads everything queued; false when the slave side has gone (EOF or EIO).
    bool readAll(int masterFd);
    void setSlaveOpen(bool open);
    // Writes what may go out now; returns the poll time-out (-1: none) and whether to wait
    // for POLLOUT.
    int writeOutput(int masterFd, bool slaveOpen, DrainWait &drain, bool &wantWrite,
                    std::optional<Clock::time_point> &paceAt) REQUIRES(m_mutex);
    // Makes the flood bytes that are due; returns the time-out until the next are (-1: none).
    int pumpFlood(bool slaveOpen) REQUIRES(m_mutex);
    bool matches(const LineSettings &line) const;
    // Queues the reports of the input changes between `before` and the current state; true
    // when there were any.
    bool reportChanges(const DeviceState &before, Events &events) REQUIRES(m_mutex);
    void notify(Events &events);
    void wake() const REQUIRES(m_mutex);

    mutable veskor::Mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    std::thread m_thread;
    pty::Master m_master;
    std::optional<veskor::EventFd> m_wakeEvent GUARDED_BY(m_mutex); // while serving
    int m_opensFd = -1; // inotify on the slave path, -1 without
    bool m_stopping GUARDED_BY(m_mutex) = false;
    bool m_slaveOpen GUARDED_BY(m_mutex) = false;

    Model m_model;
    DeviceState m_state GUARDED_BY(m_mutex);
    CommandParser m_parser;
    FaultPlan m_faults GUARDED_BY(m_mutex);
    OutputQueue m_out GUARDED_BY(m_mutex) {kMaxUnwritten};

    unsigned m_floodRate GUARDED_BY(m_mutex) = 0;
    Clock::time_point m_floodLast GUARDED_BY(m_mutex) {};
    double m_floodCredit GUARDED_BY(m_mutex) = 0;
    std::uint8_t m_floodByte = 0;

    std::shared_ptr<const Observer> m_observer GUARDED_BY(m_mutex);

    bool m_wireSpeed GUARDED_BY(m_mutex) = false;
    std::deque<Incoming> m_inbox; // serving thread only
    Clock::time_point m_inFree {}; // serving thread: the line in has carried every byte by then
    Clock::time_point m_outFree {}; // the line out has carried every byte written by then

    Recorder m_recorder;
};

} // namespace vtsim
