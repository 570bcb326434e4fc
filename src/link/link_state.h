#pragma once

#include <array>
#include <cstdint>

namespace veskor {

// Line settings of the open port as last read and changed by OpenPort. Only the members the
// gateway's line depends on are modelled; every other terminal setting of the port is kept as
// the driver reported it (the serial layer re-reads it before applying).
struct LineSettings
{
    uint32_t BaudRate = 0;
    uint8_t ByteSize = 0; // data bits
    uint8_t Parity = 0; // 0: none
    uint8_t StopBits = 0; // number of stop bits, 1 or 2
    bool HardwareFlow = false; // RTS/CTS
    bool SoftwareFlow = false; // XON/XOFF on input or output
    bool Raw = false; // no line discipline processing in either direction
};

inline constexpr int kInvalidHandle = -1;
inline constexpr int kBufferSize = 1024;

// The one record the GUI thread and the two workers share. Who may touch which field, and when,
// is fixed by the hand-overs (resume / OnWriteDone for the frame, OnDataReceived for a read), so
// no lock guards it.
struct LinkState
{
    LineSettings Dcb {};
    // A file descriptor: -1 whenever no port is open. It starts at -1 rather than 0 because 0
    // is a valid descriptor (standard input) and must never look like an open port.
    int hPort = kInvalidHandle;
    std::array<uint8_t, kBufferSize> TxBuf {};
    std::array<uint8_t, kBufferSize> RxBuf {};
    uint8_t TxOk = 0;
    uint8_t ExpectValue = 0;
    uint8_t ExpectBits = 0;
    uint8_t ExpectIogTime = 0;
    int32_t TxCount = 0;
    int32_t RxCount = 0;
    uint8_t CommonConfig = 0;
    uint8_t SpiMode = 0;
    int32_t Hardware = 0;
};

} // namespace veskor
