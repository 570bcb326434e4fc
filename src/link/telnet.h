#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Telnet (RFC 854, 855, 1143) and its Com Port Control option (RFC 2217), as a serial port
// server speaks them: pure byte work, no I/O, so that every rule is tested on byte tables.
namespace veskor::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// Com Port Control commands from client to server; the server answers a command with its code
// plus kServerOffset and the value it actually uses.
enum class ComPort : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA that this program uses. A
// value of 0 asks for the current setting without changing it.
inline constexpr std::uint8_t kQuery = 0;
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kStopBits1 = 1;
inline constexpr std::uint8_t kStopBits2 = 2;
inline constexpr std::uint8_t kFlowNone = 1;
inline constexpr std::uint8_t kFlowXonXoff = 2;
inline constexpr std::uint8_t kFlowHardware = 3;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;

// Appends `data` to `out` with every 0xFF doubled, as Telnet carries it.
void escape(std::span<const std::uint8_t> data, std::vector<std::uint8_t> &out);

// IAC `verb` `option`.
std::array<std::uint8_t, 3> negotiation(std::uint8_t verb, std::uint8_t option);

// IAC SB COM-PORT-OPTION `command` `value` IAC SE, the value escaped.
std::vector<std::uint8_t> comPortRequest(ComPort command, std::span<const std::uint8_t> value);
std::vector<std::uint8_t> comPortRequest(ComPort command, std::uint8_t value);
std::vector<std::uint8_t> setBaudRate(std::uint32_t rate); // 0 asks for the current rate

// A protocol sequence found in the received bytes.
struct Event
{
    enum class Kind { Negotiation, Subnegotiation };
    Kind kind = Kind::Negotiation;
    std::uint8_t verb = 0; // WILL, WONT, DO or DONT (Negotiation)
    std::uint8_t option = 0;
    std::vector<std::uint8_t> payload; // between the option and IAC SE, un-escaped
    std::size_t end = 0; // offset just past the sequence in the input that completed it

    bool operator==(const Event &) const = default;
};

// Splits received bytes into data and protocol. A sequence cut by the end of one input is kept
// and completed by the next, so nothing depends on how the bytes were cut into reads.
class Decoder
{
public:
    // Longest subnegotiation kept; the rest of a longer one (a server's signature text, say)
    // is consumed and dropped.
    static constexpr std::size_t kMaxPayload = 256;

    // Writes the data bytes of `input` to `data` (at most input.size(); `data` may be
    // input's own storage) and returns their number. The protocol sequences completed in
    // `input` are appended to `events`, in order. Other Telnet commands (NOP, GA, ...) are
    // consumed.
    std::size_t decode(std::span<const std::uint8_t> input, std::uint8_t *data,
                       std::vector<Event> &events);

    // True between sequences: nothing of a protocol sequence is pending.
    bool atDataBoundary() const { return m_state == State::Data; }
    void reset();

private:
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    Event m_sb;
};

// A Com Port Control answer: the command it answers and the value the server uses.
struct ComPortAnswer
{
    ComPort command = ComPort::Signature;
    std::vector<std::uint8_t> value;
};

// The answer in a COM-PORT-OPTION subnegotiation from a server; nothing for other options or
// codes below kServerOffset.
std::optional<ComPortAnswer> comPortAnswer(const Event &event);

// The 4-byte big-endian rate of a SET-BAUDRATE answer; nothing when the value is not 4 bytes.
std::optional<std::uint32_t> baudRateOf(std::span<const std::uint8_t> value);

// The option states of both sides (RFC 1143 without its queue: this client never changes its
// mind). The client wants BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION on its
// side, and refuses everything else.
class Negotiation
{
public:
    // The requests that open a session.
    std::vector<std::uint8_t> start();
    // Takes the server's WILL/WONT/DO/DONT; appends the answer due, if any, to `reply`.
    void receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &reply);

    // The option is in force on our side / on the server's side.
    bool local(std::uint8_t option) const { return m_local[option] == State::Yes; }
    bool remote(std::uint8_t option) const { return m_remote[option] == State::Yes; }
    // The server has answered our request for this option on our side, either way.
    bool localSettled(std::uint8_t option) const { return m_local[option] != State::WantYes; }

private:
    enum class State : std::uint8_t { No, WantYes, Yes };
    static bool wantedLocal(std::uint8_t option);
    static bool wantedRemote(std::uint8_t option);
    std::array<State, 256> m_local {};
    std::array<State, 256> m_remote {};
};

} // namespace veskor::telnet
