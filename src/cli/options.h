#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veskor::cli {

// The port name that stands for a simulated gateway started inside veskor-cli, as the
// window's "Simulated gateway (built in)" entry does.
inline constexpr char kBuiltInPort[] = "sim";

inline constexpr int kDefaultTimeoutMs = 500;
inline constexpr int kMaxTimeoutMs = 600'000;

enum class Command { Help, Version, Replay, Send, Serve };

struct Options
{
    Command command = Command::Help;
    std::string file; // replay
    std::vector<uint8_t> frame; // send
    std::string port;
    int32_t hardware = 2; // as LinkState::Hardware: 1 VT-5120, 2 VT-5340
    int timeoutMs = kDefaultTimeoutMs;
    bool wireSpeed = false; // the built-in gateway keeps a real line's pace
};

struct ParsedArguments
{
    Options options;
    std::string error; // a bad usage, in words; empty when the arguments are fine
};

// The arguments after the program's name. --help and --version win over everything else.
ParsedArguments parseArguments(const std::vector<std::string> &arguments);

extern const char *const kUsage;

} // namespace veskor::cli
