// A saved session replayed at the speed of the wire: three sessions made from the command index
// (an I2C EEPROM written and read byte by byte, port writes and pin reads, a mix of the buses),
// each replayed by veskor-cli against a simulated gateway that keeps the pace of a real line,
// directly and through Debian's ser2net on 127.0.0.1, beside the least a program can do (write
// a frame, read the reply it expects). Each time is printed as a ratio to the wire time: the
// bytes both ways at the line's byte time and an allowance per frame for the gateway to turn
// round. --also PATH (another veskor-cli build replayed in the same run, each session beside
// this one's: an A/B of a change under the same load).

#include "commands/command_codes.h"
#include "commands/transaction_log.h"
#include "replay/engine.h"
#include "replay_floor.h"
#include "ser2net_server.h"
#include "sim/gateway.h"
#include "stats.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace veskor;
using bench::FloorFrame;

namespace {

constexpr auto kTurnaroundAllowance = std::chrono::microseconds(50);
constexpr unsigned kBaud = vtsim::modelBaud(vtsim::Model::VT5340);

// A frame with the reply the command index says it gets; `varies` for the packet read, whose
// reply is the packet size (8 bits at power-up: one byte).
FloorFrame frame(std::vector<std::uint8_t> bytes, std::size_t varies = 0)
{
    const FrameDescription description = describeFrame(bytes, cmd::Models::VT5340);
    const std::size_t reply = description.reply == cmd::kReplyVaries
        ? varies
        : static_cast<std::size_t>(description.reply);
    return {std::move(bytes), reply};
}

// Every byte of a 256-byte EEPROM written, then read, one I2C transfer each: START, address,
// word address, data, STOP; START, address, word address, START, read address, read, STOP.
std::vector<FloorFrame> eepromSession()
{
    using namespace cmd;
    std::vector<FloorFrame> frames;
    for (int address = 0; address < 256; ++address) {
        const auto word = static_cast<std::uint8_t>(address);
        for (std::vector<std::uint8_t> bytes : std::vector<std::vector<std::uint8_t>> {
                 {cmdI2cStart},
                 {cmdI2cSendByte, 0xA0},
                 {cmdI2cSendByte, word},
                 {cmdI2cSendByte, static_cast<std::uint8_t>(word ^ 0x5A)},
                 {cmdI2cStop},
                 {cmdI2cStart},
                 {cmdI2cSendByte, 0xA0},
                 {cmdI2cSendByte, word},
                 {cmdI2cStart},
                 {cmdI2cSendByte, 0xA1},
                 {cmdI2cReadNack},
                 {cmdI2cStop}})
            frames.push_back(frame(std::move(bytes)));
    }
    return frames;
}

// Port B made an output, 499 values written and read back from its pins, made an input again.
std::vector<FloorFrame> portsSession()
{
    using namespace cmd;
    std::vector<FloorFrame> frames {frame({cmdSetDdrB, 0xFF})};
    for (int i = 0; i < 499; ++i) {
        frames.push_back(frame({cmdSetPortB, static_cast<std::uint8_t>(i * 37)}));
        frames.push_back(frame({cmdReadPinB}));
    }
    frames.push_back(frame({cmdSetDdrB, 0x00}));
    return frames;
}

// A bit of everything, 128 times over: configuration, version, error, serial number, the SPI
// settings and packet, SS, a 1-Wire reset, a byte and the timings, a port register.
std::vector<FloorFrame> mixedSession()
{
    using namespace cmd;
    std::vector<FloorFrame> frames;
    for (int i = 0; i < 128; ++i) {
        for (std::vector<std::uint8_t> bytes :
             std::vector<std::vector<std::uint8_t>> {{cmdReadConfig},
                                                     {cmdReadVersion},
                                                     {cmdReadError},
                                                     {cmdReadSerial},
                                                     {cmdSpiReadConfig},
                                                     {cmdSpiReadPacketSize},
                                                     {cmdSsClear},
                                                     {cmdSsSet},
                                                     {cmdOwReset},
                                                     {cmdOwSendByte, 0xCC},
                                                     {cmdOwReadTimes},
                                                     {cmdReadPortB}})
            frames.push_back(frame(std::move(bytes)));
        frames.push_back(frame({cmdSpiReadPacket}, 1));
    }
    return frames;
}

std::chrono::duration<double> wireTime(const std::vector<FloorFrame> &frames)
{
    const auto byteTime = replay::byteTimeAt(kBaud);
    std::size_t bytes = 0;
    for (const FloorFrame &f : frames)
        bytes += f.bytes.size() + f.reply;
    return byteTime * bytes + kTurnaroundAllowance * frames.size();
}

std::unique_ptr<vtsim::Gateway> gatewayAtWireSpeed(bool paced)
{
    auto gateway = std::make_unique<vtsim::Gateway>(vtsim::Model::VT5340);
    if (!gateway->open())
        throw std::runtime_error("no pseudo-terminal");
    gateway->setRecording(false);
    gateway->setWireSpeed(paced);
    return gateway;
}

// The session as Veskor saves a log: recorded off a gateway by the floor program.
std::string savedLog(const std::vector<FloorFrame> &frames, const std::string &path)
{
    const auto gateway = gatewayAtWireSpeed(false);
    const int fd = bench::openLine(gateway->devicePath(), kBaud);
    std::vector<std::vector<std::uint8_t>> replies;
    const double took = fd < 0 ? -1 : bench::runFloor(fd, frames, &replies);
    if (fd >= 0)
        ::close(fd);
    if (took < 0)
        throw std::runtime_error("the gateway did not answer as the index says");
    std::ofstream out(path);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        out << "HEX---->: " << replay::hexBytes(frames[i].bytes) << '\n';
        if (!replies[i].empty())
            out << "HEX<----: " << replay::hexBytes(replies[i]) << '\n';
    }
    return path;
}

struct CliRun
{
    double seconds = -1; // the replay's own time, from its summary line
    std::string summary;
};

// The veskor-cli builds replayed with: this one, and the one given with --also.
struct Cli
{
    std::string label;
    std::string path;
};

std::vector<Cli> g_clis {{"veskor-cli replay", VESKOR_CLI}};

CliRun runCli(const std::string &cli, const std::string &log, const std::string &port)
{
    const std::string command = cli + " replay " + log + " --port " + port;
    CliRun run;
    FILE *out = ::popen(command.c_str(), "r");
    if (!out)
        return run;
    char line[512];
    std::string last;
    while (std::fgets(line, sizeof line, out))
        last = line;
    ::pclose(out);
    if (!last.empty() && last.back() == '\n')
        last.pop_back();
    run.summary = last;
    const std::size_t at = last.rfind(", time ");
    if (at != std::string::npos)
        run.seconds = std::stod(last.substr(at + 7));
    return run;
}

void printRun(const std::string &label, double seconds, double wire, const std::string &budget)
{
    if (seconds < 0) {
        bench::printNote(label + ": did not finish");
        return;
    }
    const double ratio = seconds / wire;
    bench::printFigure(label + " (s)", seconds, "s");
    const bool budgeted = !budget.empty();
    bench::printFigure(
        label + " / wire", ratio, "x", budget,
        budgeted ? bench::atMost(ratio, std::stod(budget.substr(2))) : bench::Verdict::None, 2);
}

void benchSession(const std::string &name, const std::vector<FloorFrame> &frames,
                  const std::string &dir)
{
    std::size_t silent = 0;
    for (const FloorFrame &f : frames)
        silent += f.reply == 0 ? 1 : 0;
    const double wire = wireTime(frames).count();
    bench::printTitle(name + ": " + std::to_string(frames.size()) + " frames, "
                      + std::to_string(silent) + " answering nothing; the wire "
                      + bench::formatNumber(wire, 3) + " s at 250000 bit/s 8N2, 50 us a frame");
    const std::string log = savedLog(frames, dir + "/" + name + ".log");

    {
        const auto gateway = gatewayAtWireSpeed(true);
        const int fd = bench::openLine(gateway->devicePath(), kBaud);
        printRun("minimal program, local", fd < 0 ? -1 : bench::runFloor(fd, frames), wire, {});
        if (fd >= 0)
            ::close(fd);
    }
    for (const Cli &cli : g_clis) {
        const auto gateway = gatewayAtWireSpeed(true);
        const CliRun run = runCli(cli.path, log, gateway->devicePath());
        printRun(cli.label + ", local", run.seconds, wire, "<=1.3");
        bench::printNote("  " + run.summary);
    }
    try {
        {
            const auto gateway = gatewayAtWireSpeed(true);
            Ser2net server(gateway->devicePath(), Ser2net::Kind::RawTcp, "250000n82", false);
            const int fd = bench::connectLocal(server.port());
            printRun("minimal program, ser2net", fd < 0 ? -1 : bench::runFloor(fd, frames), wire,
                     {});
            if (fd >= 0)
                ::close(fd);
        }
        for (const Cli &cli : g_clis) {
            const auto gateway = gatewayAtWireSpeed(true);
            Ser2net server(gateway->devicePath(), Ser2net::Kind::Rfc2217, "9600n81", false);
            const CliRun run = runCli(cli.path, log, server.name());
            printRun(cli.label + ", ser2net (rfc2217)", run.seconds, wire, "<=2.0");
            bench::printNote("  " + run.summary);
        }
    } catch (const std::exception &e) {
        bench::printNote(std::string("cannot start ser2net: ") + e.what());
    }
}

} // namespace

int main(int argc, char **argv)
{
    bench::parseOptions(argc, argv); // the sessions are short: --short changes nothing
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--also")
            g_clis.push_back({"veskor-cli replay, --also build", argv[i + 1]});
    }
    char pattern[] = "/tmp/bench_replay.XXXXXX";
    const char *dir = ::mkdtemp(pattern);
    if (!dir) {
        bench::printNote("cannot make a temporary folder");
        return 1;
    }
    try {
        benchSession("EEPROM", eepromSession(), dir);
        benchSession("ports", portsSession(), dir);
        benchSession("mixed", mixedSession(), dir);
    } catch (const std::exception &e) {
        bench::printNote(e.what());
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
