#pragma once

#include "commands.h"
#include "device.h"
#include "faults.h"
#include "line_settings.h"
#include "parser.h"
#include "pty.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A simulated gateway on a pseudo-terminal. open() creates the pty and serves its master on a
// thread of its own: the program under test opens devicePath() as its serial port, and the
// simulator records what arrives, answers like the gateway (reply bytes: commands.h; framing
// rules: parser.h) and injects faults on demand (faults.h).
//
// Every public method may be called from the test thread while the gateway serves; the serving
// thread never waits for the test thread beyond the short moments either holds the lock.
// open(), close(), unplug() and replug() belong to one controlling thread.
namespace vtsim {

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
    // Back to raw 9600 8N1 without flow control: a pty keeps what the last program applied.
    void resetLineSettings();

    // What arrived, in order: every byte, and the same bytes cut into commands (a frame that
    // holds several commands gives several entries; an incomplete frame gives none yet).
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

    // Faults. send(): unsolicited bytes, queued behind any reply not yet written (ignored
    // while not serving). The others as FaultPlan describes; clearFaults() ends them all.
    void send(std::vector<std::uint8_t> bytes);
    void scriptReply(std::vector<std::uint8_t> bytes);
    void setReplyEnabled(bool enabled);
    void splitNextReply(std::size_t firstPart);
    void clearFaults();
    // Closes the master as a pulled cable would: the program's slave sees a hang-up and EIO.
    // Replies not yet written are lost; records and device state are kept.
    void unplug();
    // A new pty, served again; its path may differ. Returns the path, empty on failure.
    std::string replug(std::string *error = nullptr);

    // Device state, for tests to check and to prepare (input levels, bits 5-7 of the common
    // configuration). editState() changes it atomically with respect to the serving thread.
    DeviceState state() const;
    void editState(const std::function<void(DeviceState &)> &edit);
    void resetState();

private:
    struct DrainWait;

    void stopServing();
    void serve(int masterFd, int wakeFd, int opensFd);
    void queue(Chunk chunk);
    void takeInput(const std::uint8_t *bytes, std::size_t count);
    // Reads everything queued; false when the slave side has gone (EOF or EIO).
    bool readAll(int masterFd);
    void setSlaveOpen(bool open);
    // Writes what may go out now; returns the poll time-out (-1: none) and whether to wait
    // for POLLOUT.
    int writeOutput(int masterFd, bool slaveOpen, DrainWait &drain, bool &wantWrite);
    void wake() const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::thread m_thread;
    pty::Master m_master;
    int m_wakeFd = -1;
    int m_opensFd = -1; // inotify on the slave path, -1 without
    bool m_stopping = false;
    bool m_slaveOpen = false;

    Model m_model;
    DeviceState m_state;
    CommandParser m_parser;
    FaultPlan m_faults;
    std::deque<Chunk> m_out;
    std::size_t m_outOffset = 0; // bytes of m_out.front() already written

    std::vector<std::uint8_t> m_received;
    std::vector<std::vector<std::uint8_t>> m_commands;
    std::vector<std::uint8_t> m_sent;
};

} // namespace vtsim
