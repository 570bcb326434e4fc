#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace veskor {

// The clock of the moments the workers write and read: monotonic, so a round trip never
// jumps with the wall clock.
using LinkClock = std::chrono::steady_clock;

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

// The one record the GUI thread and the two workers share. No lock guards it: who may touch
// which field, and when, is fixed by the moments the threads hand work to each other.
//  - `Dcb`, `hPort`: written by the main thread in OpenPort and ClosePort (and, for a port on
//    another machine, when it has been reached), while no worker of that connection runs; the
//    workers only read `hPort`.
//  - `TxBuf`, `TxCount`: written by the main thread only while no frame is in flight; read by
//    the writer from the wake-up that hands it a frame until that frame's OnWriteDone.
//  - `TxOk`: written by the writer after each frame, read by the main thread in OnWriteDone.
//  - `RxBuf`, `RxCount`: main thread only. Each read of the reader is delivered to the main
//    thread, which fills them just before the reply routing and its decoders read (and may
//    change) them.
//  - `ExpectValue`, `ExpectBits`, `ExpectIogTime`, `CommonConfig`, `SpiMode`, `Hardware`:
//    main thread only.
struct LinkState
{
    LineSettings Dcb {};
    // The descriptor the workers poll (a serial port, or the socket of a port on another
    // machine once it has been reached): -1 whenever no port is open or connected. It
    // starts at -1 rather than 0 because 0 is a valid descriptor (standard input) and must
    // never look like an open port.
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
