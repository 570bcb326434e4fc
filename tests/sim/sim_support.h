#pragma once

#include "sim/gateway.h"
#include "slave_port.h"

#include <QByteArray>
#include <QList>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// What the simulator's tests share: byte helpers, and a gateway with the program's end of its
// pty opened and set to the model's line, as the program would leave it.
namespace simtest {

constexpr int kWaitMs = 5000; // a bound for a failure, never an expected duration

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

inline QList<QByteArray> frames(std::initializer_list<std::initializer_list<int>> list)
{
    QList<QByteArray> result;
    for (const auto &frame : list)
        result.append(bytes(frame));
    return result;
}

inline QByteArray toBytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), static_cast<qsizetype>(v.size()));
}

inline QList<QByteArray> toFrames(const std::vector<std::vector<std::uint8_t>> &commands)
{
    QList<QByteArray> result;
    for (const auto &c : commands)
        result.append(toBytes(c));
    return result;
}

inline std::vector<std::uint8_t> toVector(const QByteArray &b)
{
    return {b.begin(), b.end()};
}

// "Read Firmware Version" and its fixed answer end every exchange: whatever arrives before the
// answer is what the frames under test gave, and a stray or missing byte shifts the answer.
inline const QByteArray kBarrier = bytes({0x1B});
inline const QByteArray kFirmware = bytes({0x01, 0x00});

class Bench
{
public:
    // Empty on success, else what failed.
    std::string open(vtsim::Model model = vtsim::Model::VT5340)
    {
        gateway = std::make_unique<vtsim::Gateway>(model);
        std::string error;
        if (!gateway->open(&error))
            return error;
        return reopenSlave();
    }

    std::string reopenSlave()
    {
        slave = std::make_unique<SlavePort>(gateway->devicePath());
        if (!slave->isOpen())
            return "the slave of the simulator's pty cannot be opened";
        return applyModelLine() ? std::string() : "cannot apply the line settings";
    }

    // The model's rate, 8N2, as the program sets it.
    bool applyModelLine()
    {
        return slave->applySettings(vtsim::modelBaud(gateway->model()), false, true, false, false);
    }

    bool useModel(vtsim::Model model)
    {
        gateway->setModel(model);
        return applyModelLine();
    }

    // Writes `input` and the barrier; returns what came back before the barrier's answer.
    QByteArray exchange(const QByteArray &input, qsizetype expected)
    {
        if (!slave->write(input + kBarrier))
            return "write failed";
        const QByteArray answer
            = slave->read(static_cast<int>(expected + kFirmware.size()), kWaitMs);
        if (!answer.endsWith(kFirmware))
            return "no barrier answer: " + answer.toHex(' ');
        return answer.chopped(kFirmware.size());
    }

    void close()
    {
        slave.reset();
        gateway.reset();
    }

    std::unique_ptr<vtsim::Gateway> gateway;
    std::unique_ptr<SlavePort> slave;
};

} // namespace simtest
