/*
 * Runs the client end of a Telnet serial port session over a socket that the caller passes in by
 * descriptor. While the port opens, each step sends a batch of requests through exchange, which
 * peeks at the socket, decodes, records the answers in m_answers and m_controlAnswers, and stops
 * reading right after the sequence that completes the step. Afterwards received strips protocol
 * out of incoming bytes while write escapes outgoing ones. Those two share m_control and m_halfIac
 * under m_sendMutex, so an answer to the server is not put between the two halves of a doubled
 * 0xFF.
 */
#include "telnet_session.h"

#include "fd/error_text.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace veskor::net {

namespace {

// LineSettings counts parity from 0 for none, while the protocol keeps 0 for a query, so the codes
// shift by one: 1 (odd) becomes 2 and 2 (even) becomes 3. Any other value goes out as no parity.
uint8_t toTelnetParity(uint8_t parity)
{
    switch (parity) {
    case 1:
        return telnet::kParityOdd;
    case 2:
        return telnet::kParityEven;
    default:
        return telnet::kParityNone;
    }
}

uint8_t toTelnetFlow(const LineSettings &settings)
{
    // Hardware flow control wins when both flags are set, because the protocol carries a single
    // flow value.
    if (settings.HardwareFlow)
        return telnet::kFlowHardware;
    return settings.SoftwareFlow ? telnet::kFlowXonXoff : telnet::kFlowNone;
}

// SET-CONTROL answers share one code for flow control and for the modem lines. Only 1 to 3 speak
// of flow; an answer of 9 (DTR off), for example, is not one.
bool isFlowValue(uint8_t value)
{
    return value >= telnet::kFlowNone && value <= telnet::kFlowHardware;
}

std::size_t index(telnet::ComPort command)
{
    return static_cast<std::size_t>(command);
}

} // namespace

PortIo sendFailure(int error)
{
    switch (error) {
    case EAGAIN:
    // A full socket buffer or an interrupted call is no failure: the empty result tells the caller
    // to try again later.
    case EINTR:
        return {};
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
        return {PortIo::Status::Lost, 0, errorText(error)};
    default: // out of buffers, say: this write failed, the connection may live on
        return {PortIo::Status::Failed, 0, {}};
    }
}

// Peeks at the server's opening bytes without consuming them, so that exchange later decodes the
// same bytes from the start. Done means only that bytes came; whether they are Telnet is told by
// `spoken`, which stays false on every other outcome.
TelnetSession::Wait TelnetSession::awaitTelnet(int fd, int stopEvent, bool &spoken)
{
    spoken = false;
    // Woken only once the first two bytes are there, IAC and what follows it: a lone first
    // byte tells nothing yet. The end of the connection wakes the wait all the same.
    const int two = 2;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &two, sizeof two);
    const auto deadline = Clock::now() + kGreetingTimeout;
    std::array<std::uint8_t, 2> first {};
    ssize_t n = -1;
    Wait wait = Wait::Done;
    while ((wait = waitFor(fd, POLLIN, stopEvent, deadline)) == Wait::Done) {
        // The wait can end without anything to read, so EAGAIN and EINTR go back to waiting
        // against the same deadline. Data, the end of the connection or a real error leaves the
        // loop.
        n = ::recv(fd, first.data(), first.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    // The mark goes back to 1 on every path, before any return. Left at 2, a later wait would
    // sleep on while a single byte lay in the queue.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    if (wait != Wait::Done)
        return wait;
    // Zero is an orderly close and a negative count a socket error; both mean there is no server
    // left to talk to.
    if (n <= 0)
        return Wait::Lost;
    // A negotiation (WILL, WONT, DO, DONT) or a subnegotiation: how a Telnet server opens.
    spoken = n == 2 && first[0] == telnet::kIac && first[1] >= telnet::kSb
        && first[1] <= telnet::kDont;
    return Wait::Done;
}

// Sorts out the two outcomes that end an opening step at once. Done and TimedOut give false, since
// each caller judges for itself what a missing answer means. A stop returns true but leaves
// `failure` untouched.
bool TelnetSession::lostOrStopped(Wait wait, PortFailure &failure) const
{
    if (wait == Wait::Lost) {
        failure.failure = Failure::NoConnection;
        const std::size_t start = m_serverText.find_first_not_of(' ');
        const std::size_t end = m_serverText.find_last_not_of(' ');
        failure.detail = "the server closed the connection";
        // The text is quoted without its outer spaces. If it is empty or all spaces,
        // find_first_not_of gives npos and the quote is left out.
        if (start != std::string::npos)
            failure.detail += ", saying \"" + m_serverText.substr(start, end - start + 1) + "\"";
    }
    return wait == Wait::Lost || wait == Wait::Stopped;
}

// Builds one readable line from dropped data: printable ASCII is kept, and a run of other bytes
// becomes a single space, so "busy\r\n" is stored as "busy ". Text adds up over several reads and
// steps.
void TelnetSession::keepServerText(std::span<const std::uint8_t> data)
{
    static constexpr std::size_t kKept = 120;
    for (const std::uint8_t byte : data) {
        if (byte >= 0x20 && byte < 0x7F)
            m_serverText.push_back(static_cast<char>(byte));
        else if (!m_serverText.empty() && m_serverText.back() != ' ')
            m_serverText.push_back(' '); // line ends and the like
    }
    // Cut from the front, so the last 120 characters survive: a server's closing words come last.
    if (m_serverText.size() > kKept)
        m_serverText.erase(0, m_serverText.size() - kKept);
}

// Sends the whole of `bytes` or reports why not, waiting for room whenever the socket is full. The
// lock is held throughout, waits included, so no other sender can get in between two parts of a
// request.
TelnetSession::Wait TelnetSession::sendAll(int fd, std::span<const std::uint8_t> bytes,
                                           int stopEvent, Clock::time_point deadline)
{
    MutexLock lock(m_sendMutex);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Wait::Lost;
        if (const Wait wait = waitFor(fd, POLLOUT, stopEvent, deadline); wait != Wait::Done)
            return wait;
    }
    return Wait::Done;
}

TelnetSession::Wait TelnetSession::waitFor(int fd, short events, int stopEvent,
                                           Clock::time_point deadline)
{
    switch (net::waitFor(fd, events, stopEvent, deadline)) {
    case Ready::Yes:
        return Wait::Done;
    case Ready::Stopped:
        return Wait::Stopped;
    case Ready::TimedOut:
        return Wait::TimedOut;
    case Ready::Failed:
        // A failed wait counts as a lost connection, the same as a close by the server.
        break;
    }
    return Wait::Lost;
}

// Files an answer under the command it answers, where the `done` conditions look for it. A
// repeated answer replaces the earlier one, except for SET-CONTROL: one step may ask for several
// controls under that code (DTR and RTS), so their values are collected in order of arrival.
bool TelnetSession::takeAnswer(const telnet::Event &event)
{
    const std::optional<telnet::ComPortAnswer> answer = telnet::comPortAnswer(event);
    if (!answer)
        return false;
    if (answer->command == telnet::ComPort::SetControl) {
        if (!answer->value.empty())
            m_controlAnswers.push_back(answer->value[0]);
    } else {
        m_answers[index(answer->command)] = answer->value;
    }
    return true;
}

// The common engine of the opening steps. One deadline covers sending, waiting and replying
// together, so a server that trickles bytes cannot stretch the step. TimedOut is returned with the
// answers received so far still in place for the caller to inspect.
template<typename Done>
TelnetSession::Wait TelnetSession::exchange(int fd, const std::vector<std::uint8_t> &request,
                                            int stopEvent, Clock::duration timeout, Done done)
{
    const auto deadline = Clock::now() + timeout;
    // Answers of the step before are cleared first; otherwise an old SET-BAUDRATE answer from the
    // query would satisfy the wait for the new rate at once.
    for (auto &answer : m_answers)
        answer.reset();
    m_controlAnswers.clear();
    if (const Wait sent = sendAll(fd, request, stopEvent, deadline); sent != Wait::Done)
        return sent;
    std::array<std::uint8_t, 4096> buffer {};
    std::vector<std::uint8_t> reply;
    while (!done()) {
        if (const Wait wait = waitFor(fd, POLLIN, stopEvent, deadline); wait != Wait::Done)
            return wait;
        // Looked at first, and taken only up to the sequence that completes the step: what
        // follows it (the gateway's first bytes after the purge) stays queued for the reader.
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK);
        if (n == 0)
            return Wait::Lost;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return Wait::Lost;
        }
        auto taken = static_cast<std::size_t>(n);
        m_events.clear();
        // Data bytes before the step's end are dropped: they predate the purge. Their text is
        // kept for a moment: a server that turns the client away says why in it.
        const std::size_t data
            = m_decoder.decode(std::span(buffer.data(), taken), buffer.data(), m_events);
        // Must run before the second recv below, which writes over the buffer that holds the
        // decoded data.
        keepServerText(std::span(buffer.data(), data));
        reply.clear();
        bool complete = false;
        for (const telnet::Event &event : m_events) {
            if (event.kind == telnet::Event::Kind::Negotiation)
                m_negotiation.receive(event.verb, event.option, reply);
            else
                takeAnswer(event);
            // Checked after each event rather than after the batch, to find the exact sequence
            // that completes the step. If 30 bytes were peeked and that sequence ends at offset
            // 12, 12 bytes are consumed and 18 stay in the socket.
            if (done()) {
                taken = event.end;
                complete = true;
                // The remaining events belong to bytes that stay queued. They will be decoded
                // again by the next reader, so handling them here would process them twice.
                break;
            }
        }
        // Everything looked at is queued: this takes exactly `taken` bytes.
        [[maybe_unused]] const ssize_t consumed = ::recv(fd, buffer.data(), taken, 0);
        // The decoder has already run over the bytes left in the socket and may hold part of a
        // sequence from them. Since they will be read again, that state has to go.
        if (complete)
            m_decoder.reset(); // it stopped right after a whole sequence
        if (!reply.empty()) {
            if (const Wait sent = sendAll(fd, reply, stopEvent, deadline); sent != Wait::Done)
                return sent;
        }
    }
    return Wait::Done;
}

// First step of opening: makes sure the peer speaks Telnet, then asks for the option and queries
// the current settings in one batch. `settings` is written only once all five answers are there.
bool TelnetSession::readSettings(int fd, LineSettings &settings, int stopEvent,
                                 PortFailure &failure)
{
    bool spoken = false;
    const Wait greeting = awaitTelnet(fd, stopEvent, spoken);
    if (lostOrStopped(greeting, failure))
        return false;
    if (!spoken) {
        // Nothing has been sent: a raw TCP port would have handed every request byte to the
        // gateway as a command.
        failure.failure = Failure::NoPortControl;
        failure.detail = greeting == Wait::TimedOut
            ? "it started no Telnet negotiation within "
                + std::to_string(kGreetingTimeout.count() / 1000)
                + " s, as a raw TCP port does (nothing was sent to it)"
            : "it sent data instead of starting a Telnet negotiation, as a raw TCP port does "
              "(nothing was sent to it)";
        return false;
    }
    using telnet::ComPort;
    // start has to come before refused is evaluated: an option in its initial No state counts as
    // settled and not in force, which would read as a refusal.
    std::vector<std::uint8_t> request = m_negotiation.start();
    const auto rate = telnet::setBaudRate(telnet::kQuery);
    request.insert(request.end(), rate.begin(), rate.end());
    for (const ComPort command :
         {ComPort::SetDataSize, ComPort::SetParity, ComPort::SetStopSize, ComPort::SetControl}) {
        const auto bytes = telnet::comPortRequest(command, telnet::kQuery);
        request.insert(request.end(), bytes.begin(), bytes.end());
    }
    // A refusal ends the wait early; without this test a server that says no would still cost the
    // full answer timeout.
    auto refused = [&] {
        return m_negotiation.localSettled(telnet::kComPortOption)
            && !m_negotiation.local(telnet::kComPortOption);
    };
    auto answered = [&] {
        return m_answers[index(ComPort::SetBaudRate)] && m_answers[index(ComPort::SetDataSize)]
            && m_answers[index(ComPort::SetParity)] && m_answers[index(ComPort::SetStopSize)]
            && !m_controlAnswers.empty();
    };
    const Wait wait
        = exchange(fd, request, stopEvent, kAnswerTimeout, [&] { return answered() || refused(); });
    if (lostOrStopped(wait, failure))
        return false;
    if (!answered()) {
        failure.failure = Failure::NoPortControl;
        failure.detail = refused()
            ? "it refused the option"
            : "no answer within " + std::to_string(kAnswerTimeout.count() / 1000) + " s";
        return false;
    }
    // Dereferences the stored answer, so it may be used only after answered() held. An empty value
    // reads as 0.
    auto first = [&](ComPort command) {
        const auto &value = m_answers[index(command)];
        return value->empty() ? std::uint8_t {0} : value->front();
    };
    // A rate answer that is not 4 bytes long is stored as 0.
    settings.BaudRate = telnet::baudRateOf(*m_answers[index(ComPort::SetBaudRate)]).value_or(0);
    settings.ByteSize = first(ComPort::SetDataSize);
    switch (first(ComPort::SetParity)) {
    case telnet::kParityOdd:
        settings.Parity = 1;
        break;
    case telnet::kParityEven:
        settings.Parity = 2;
        break;
    case telnet::kParityNone:
        settings.Parity = 0;
        break;
    default:
        settings.Parity = 3; // mark or space
        break;
    }
    // Anything but the code for two stop bits is recorded as one.
    settings.StopBits = first(ComPort::SetStopSize) == telnet::kStopBits2 ? 2 : 1;
    settings.HardwareFlow = m_controlAnswers.front() == telnet::kFlowHardware;
    settings.SoftwareFlow = m_controlAnswers.front() == telnet::kFlowXonXoff;
    return true;
}

// Sends all line settings in one batch and then compares each answer with what was asked, since a
// server replies with the value it really uses. Success needs all five to match; the first
// mismatch, in the order of `checks`, is the one reported.
bool TelnetSession::applySettings(int fd, const LineSettings &settings, int stopEvent,
                                  PortFailure &failure)
{
    using telnet::ComPort;
    const uint8_t parity = toTelnetParity(settings.Parity);
    const uint8_t stopSize = settings.StopBits == 2 ? telnet::kStopBits2 : telnet::kStopBits1;
    const uint8_t flow = toTelnetFlow(settings);
    std::vector<std::uint8_t> request = telnet::setBaudRate(settings.BaudRate);
    for (const auto &[command, value] :
         {std::pair {ComPort::SetDataSize, settings.ByteSize},
          std::pair {ComPort::SetParity, parity}, std::pair {ComPort::SetStopSize, stopSize},
          std::pair {ComPort::SetControl, flow}}) {
        const auto bytes = telnet::comPortRequest(command, value);
        request.insert(request.end(), bytes.begin(), bytes.end());
    }
    // Takes the first value in the flow range and passes over others, so an answer about a modem
    // line is not mistaken for the flow setting.
    auto flowAnswer = [&]() -> std::optional<uint8_t> {
        for (const uint8_t value : m_controlAnswers) {
            if (isFlowValue(value))
                return value;
        }
        return std::nullopt;
    };
    const auto sent = Clock::now();
    const Wait wait = exchange(fd, request, stopEvent, kAnswerTimeout, [&] {
        return m_answers[index(ComPort::SetBaudRate)] && m_answers[index(ComPort::SetDataSize)]
            && m_answers[index(ComPort::SetParity)] && m_answers[index(ComPort::SetStopSize)]
            && flowAnswer();
    });
    // Time from sending the batch to the end of the wait; setModemLinesInactive scales its own
    // wait by it, so this step has to run first.
    m_roundTrip = Clock::now() - sent;
    // A timeout passes on from here: the settings left without an answer then show up as
    // unconfirmed in the checks below.
    if (lostOrStopped(wait, failure))
        return false;

    // The first setting the server did not confirm as asked, in words.
    auto byteAnswer = [&](ComPort command) -> std::optional<unsigned> {
        const auto &value = m_answers[index(command)];
        // Only a one-byte value counts as a confirmation; other lengths are treated like a missing
        // answer.
        if (!value || value->size() != 1)
            return std::nullopt;
        return value->front();
    };
    struct Check
    {
        const char *what;
        unsigned asked;
        std::optional<unsigned> got;
    };
    const std::optional<std::uint32_t> rate = m_answers[index(ComPort::SetBaudRate)]
        ? telnet::baudRateOf(*m_answers[index(ComPort::SetBaudRate)])
        : std::nullopt;
    const std::optional<uint8_t> flowGot = flowAnswer();
    const Check checks[] = {
        {"the rate (bit/s)", settings.BaudRate, rate},
        {"the data size", settings.ByteSize, byteAnswer(ComPort::SetDataSize)},
        {"the parity (RFC 2217 code)", parity, byteAnswer(ComPort::SetParity)},
        {"the stop size (RFC 2217 code)", stopSize, byteAnswer(ComPort::SetStopSize)},
        {"the flow control (RFC 2217 code)", flow,
         flowGot ? std::optional<unsigned>(*flowGot) : std::nullopt},
    };
    for (const Check &check : checks) {
        // An empty optional never equals a number, so a missing answer fails here too and gets the
        // "did not confirm" wording.
        if (check.got == check.asked)
            continue;
        failure.failure = Failure::SettingsRefused;
        failure.detail = check.got ? std::string("the server set ") + check.what + " to "
                + std::to_string(*check.got) + ", not " + std::to_string(check.asked)
                                   : std::string("the server did not confirm ") + check.what + " "
                + std::to_string(check.asked) + " within "
                + std::to_string(kAnswerTimeout.count() / 1000) + " s";
        return false;
    }
    return true;
}

void TelnetSession::setModemLinesInactive(int fd, int stopEvent)
{
    std::vector<std::uint8_t> request
        = telnet::comPortRequest(telnet::ComPort::SetControl, telnet::kDtrOff);
    const auto rts = telnet::comPortRequest(telnet::ComPort::SetControl, telnet::kRtsOff);
    request.insert(request.end(), rts.begin(), rts.end());
    // Four round trips, kept between 50 ms and 1 s: a 5 ms round trip gives 20 ms and is raised to
    // 50, 100 ms gives 400, and 400 ms gives 1600 and is cut to 1000.
    const auto wait = std::clamp<Clock::duration>(m_roundTrip * kModemLineRoundTrips,
                                                  kModemLineWaitMin, kModemLineWaitMax);
    // Any answer about a line ends the wait for it; none is no error either.
    exchange(fd, request, stopEvent, wait, [&] {
        auto seen = [&](uint8_t low, uint8_t high) {
            return std::any_of(m_controlAnswers.begin(), m_controlAnswers.end(),
                               [&](uint8_t value) { return value >= low && value <= high; });
        };
        // One answer is needed from each range: 7 to 9 holds the DTR code sent above (9), 10 to 12
        // the RTS code (12). Two answers about the same line do not end the wait.
        return seen(7, 9) && seen(10, 12);
    });
}

// Asks the server to drop both of its buffers and reads up to its answer. The outcome is not
// reported; a server that stays silent costs at most kAnswerTimeout.
void TelnetSession::purge(int fd, int stopEvent)
{
    // Bytes that arrive before the server's answer were sent before the purge: dropped.
    exchange(fd, telnet::comPortRequest(telnet::ComPort::PurgeData, telnet::kPurgeBoth), stopEvent,
             kAnswerTimeout,
             [&] { return m_answers[index(telnet::ComPort::PurgeData)].has_value(); });
}

// Decodes in place, so the data ends up at the front of `bytes` and the returned count tells how
// much of it is valid. A sequence cut off at the end of the read stays in m_decoder for the next
// call.
PortIo TelnetSession::received(int fd, std::span<std::uint8_t> bytes)
{
    m_events.clear();
    const std::size_t count = m_decoder.decode(bytes, bytes.data(), m_events);
    std::vector<std::uint8_t> reply;
    // Notifications (line and modem state) and late answers need nothing; a change of
    // options gets its answer.
    for (const telnet::Event &event : m_events) {
        if (event.kind == telnet::Event::Kind::Negotiation)
            m_negotiation.receive(event.verb, event.option, reply);
    }
    if (!reply.empty()) {
        MutexLock lock(m_sendMutex);
        // Queued behind earlier answers instead of sent directly, which keeps them in order and
        // lets them wait while a doubled 0xFF is half sent.
        m_control.insert(m_control.end(), reply.begin(), reply.end());
        // What the socket does not take now goes out before the writer's next bytes.
        if (!flushControl(fd) && m_control.size() > kMaxOwed)
            return {PortIo::Status::Lost, 0,
                    "the server keeps sending Telnet requests and reads none of the "
                    "answers ("
                        + std::to_string(m_control.size())
                        + " bytes of answers waited for it): the connection was closed"};
    }
    if (count == 0)
        return {};
    return {PortIo::Status::Moved, count, {}};
}

// Does nothing while m_halfIac is set: the server is still waiting for the second 0xFF, and any
// other byte there would be read as a command. Bytes the socket refuses stay at the front for the
// next call.
bool TelnetSession::flushControl(int fd)
{
    while (!m_control.empty() && !m_halfIac) {
        const ssize_t n
            = ::send(fd, m_control.data(), m_control.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        m_control.erase(m_control.begin(), m_control.begin() + n);
    }
    return m_control.empty();
}

// Returns how many bytes of `bytes` were taken, counted before escaping. The caller must offer the
// untaken ones again, starting with the same byte, because m_halfIac refers to the first of them.
PortIo TelnetSession::write(int fd, std::span<const std::uint8_t> bytes)
{
    MutexLock lock(m_sendMutex);
    std::size_t taken = 0;
    // Progress comes before errors: once a byte was taken it has to be reported, or the caller
    // would send it again. An error is reported only when nothing moved.
    auto progress = [&](int error) -> PortIo {
        if (taken > 0)
            return {PortIo::Status::Moved, taken, {}};
        return sendFailure(error);
    };
    if (m_halfIac) {
        // The front byte is the 0xFF whose first half went out last time.
        const std::uint8_t iac = telnet::kIac;
        if (::send(fd, &iac, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
            return sendFailure(errno);
        m_halfIac = false;
        taken = 1;
    }
    // New data must not overtake the answers owed to the server, so while any remain the call ends
    // with what it has. The second test covers a call with nothing further to send.
    if (!flushControl(fd) || taken == bytes.size())
        return progress(EAGAIN);
    const std::span<const std::uint8_t> rest = bytes.subspan(taken);
    m_escaped.clear();
    telnet::escape(rest, m_escaped);
    const ssize_t n = ::send(fd, m_escaped.data(), m_escaped.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0)
        return progress(errno);
    // The bytes whose escaped form went out whole are taken; a 0xFF of which only the first
    // half went is finished by the next call.
    std::size_t sent = 0;
    // Converts the count of escaped bytes sent back into source bytes. For 41 FF 42 the escaped
    // form is 41 FF FF 42; if n is 2, 41 fits, but FF needs two and only one is left, so `whole`
    // is 1 and `sent` is 1.
    std::size_t whole = 0;
    while (whole < rest.size()) {
        const std::size_t width = rest[whole] == telnet::kIac ? 2 : 1;
        if (sent + width > static_cast<std::size_t>(n))
            break;
        sent += width;
        ++whole;
    }
    // A remainder can only be the first half of a doubled 0xFF, as any other byte is one wide and
    // would have fitted. In the example above 1 is less than 2, so the flag is set and the next
    // call sends the missing half before anything else.
    m_halfIac = sent < static_cast<std::size_t>(n);
    taken += whole;
    return progress(EAGAIN);
}

} // namespace veskor::net
