#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veskor::script {

// What a script drives: the command-line tool's own link, or the window's. The owner hands the
// link's events on to the server (Server::frameWritten and the rest).
class Session
{
public:
    virtual ~Session() = default;

    // "cli" or "window"
    virtual std::string kind() const = 0;
    virtual bool isOpen() const = 0;
    // The port as the user named it, while open.
    virtual std::string portName() const = 0;
    // As LinkState::Hardware: 1 VT-5120, 2 VT-5340.
    virtual int32_t hardware() const = 0;
    // Opens `port` (with the model first, when given); false with the reason in `why`.
    virtual bool connect(const std::string &port, std::optional<int32_t> hardware, std::string &why)
        = 0;
    virtual void disconnect() = 0;
    // Hands a frame to the link, the way the window's buttons do.
    virtual void transmit(std::span<const uint8_t> frame) = 0;
};

} // namespace veskor::script
