/*
 * Runs the requests of one client. A received line is parsed and either answered at once or, for
 * the four methods that use the link, turned into a Call that a replay::Runner works through.
 * While m_call is set, further lines wait in m_waiting, so answers keep the order of the requests.
 * The session's owner feeds link events in, and they go both to the runner and, as events, to a
 * subscribed client. When the runner signals its end, finish() answers from the event loop, lets
 * go of the call and takes waiting lines until one of them starts a new call.
 */
#include "server.h"

#include "commands/command_codes.h"
#include "commands/transaction_log.h"
#include "link/link.h"
#include "replay/script_reader.h"

#include <QJsonArray>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

namespace veskor::script {

namespace {

constexpr int kDefaultTimeoutMs = 500;
// Ten minutes. The refusal in settingsFor spells this limit out as 600000, so the two have to
// change together.
constexpr int kMaxTimeoutMs = 600'000;
// Their order here is the order in which subscribe lists them back. A name added here is accepted
// from clients at once, but nothing is sent for it until some code asks wants() for the same word.
const QStringList kEvents {QStringLiteral("frame"), QStringLiteral("read"),
                           QStringLiteral("report"), QStringLiteral("port_lost")};

std::optional<int32_t> hardwareOf(const QString &text)
{
    const std::optional<cmd::Models> model = cmd::parseModel(text.toStdString());
    return model ? std::optional<int32_t>(cmd::hardwareOf(*model)) : std::nullopt;
}

QString bytesText(std::span<const uint8_t> bytes)
{
    return hexText(bytes);
}

// What the window's decoders make of a reply: a line state as 0 or 1, a register as its byte,
// the IOG time as its count; anything else as its bytes (null when nothing came).
QJsonValue decoded(PendingFlag flag, const std::vector<uint8_t> &reply)
{
    // Exactly one byte can become a number. Two bytes, say 1B 00, come back as text whatever the
    // flag.
    if (reply.size() == 1) {
        switch (flag) {
        case PendingFlag::ExpectValue: // a line's state, as the window's line controls read it
            // These two bytes alone count as a state. Another one, such as 0x42, leaves the switch
            // and is returned as the text "42", so a script can tell it from a state by its type.
            if (reply[0] == 0x0F)
                return 0;
            if (reply[0] == 0x8F)
                return 1;
            break;
        case PendingFlag::ExpectBits: // a register, as its binary field shows it
        case PendingFlag::ExpectIogTime:
            // Shared by both flags: the byte goes out as a JSON number, 0x1B as 27.
            return reply[0];
        case PendingFlag::None:
            break;
        }
    }
    return reply.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(bytesText(reply));
}

// The order of the tests decides the word. Once a match is ruled out, nothing received is "no
// reply" even if bytes were expected, bytes without an expectation are "unexpected", and "differs"
// is left for the case where both sides have bytes.
QString verdictWord(const replay::StepResult &result)
{
    if (result.verdict.matches)
        return QStringLiteral("match");
    if (result.came.empty())
        return QStringLiteral("no reply");
    if (result.step.reply.empty())
        return QStringLiteral("unexpected");
    return QStringLiteral("differs");
}

// Prefix and arguments together make the frame, and `length` counts both: an extended command of
// length 3 has a prefix of two bytes and so takes one argument byte.
struct Named
{
    std::vector<uint8_t> prefix; // the code, and the sub-command of an extended command
    int length = 0; // of the whole frame; 0 when it follows what is sent with it
    PendingFlag flag = PendingFlag::None;
};

// The plain index is searched first and filtered by model, so one name may lead to different
// entries on the two models. The extended index has no such filter, and a name found in both gives
// the plain command. The match is exact, case included.
std::optional<Named> commandNamed(const QString &name, cmd::Models model)
{
    const QByteArray wanted = name.toLatin1();
    for (const cmd::CommandInfo &info : cmd::commandIndex()) {
        if (wanted == info.name && (info.models == cmd::Models::Both || info.models == model))
            return Named {{info.code}, info.length, info.flag};
    }
    for (const cmd::ExtendedInfo &info : cmd::extendedIndex()) {
        if (wanted == info.name)
            return Named {{cmd::cmdExtended, info.sub}, info.length, info.flag};
    }
    return std::nullopt;
}

} // namespace

// One request under way on the link. The object stays at the same address while its ownership
// passes from the method that builds it to m_call and then to finish(); the runner's hooks hold a
// plain pointer to it and rely on that.
struct Server::Call
{
    QJsonValue id;
    Kind kind = Kind::Send;
    std::unique_ptr<replay::Runner> runner;
    // The `next` hook moves these out one by one, so afterwards the frames have to be read from
    // `results`.
    std::vector<replay::Step> steps; // send, command, sequence
    std::size_t nextStep = 0;
    std::unique_ptr<replay::ScriptReader> reader; // replay
    std::vector<replay::StepResult> results;
    // Empty when the length of the reply is not known beforehand; finish() then has no measure by
    // which a reply is too short.
    std::optional<std::size_t> expected; // send: the bytes the command index gives
    PendingFlag flag = PendingFlag::None; // command
    // Filled before the runner is stopped. Not being empty is what makes finish() answer
    // kPortLost.
    std::string lost; // the port went away during the call
    // What the `finished` signal gave as its reason; it reaches the client only when not even one
    // step was settled.
    QString stoppedWhy;
};

// The session is kept by reference and must outlive the server. The moment of construction is the
// zero of the "t" that events carry.
Server::Server(Session &session, Write write, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_write(std::move(write))
    , m_started(LinkClock::now())
{ }

// Defined here because Call is only declared in the header, and a unique_ptr needs the complete
// type to destroy it.
Server::~Server()
{
    if (m_call && m_call->runner) {
        // Cut before the stop: a `finished` emitted while stopping would otherwise reach the
        // lambda set in start(), which queues finish() on an object that is being destroyed.
        QObject::disconnect(m_call->runner.get(), nullptr, this, nullptr);
        m_call->runner->stop("the server ended", false);
    }
}

void Server::receive(QByteArrayView line)
{
    if (m_call) {
        // Copied, since the view points into the caller's buffer and the wait lasts beyond this
        // call.
        m_waiting.emplace_back(line.toByteArray());
        return;
    }
    take(line);
    // A request answered at once leaves nothing pending, so the signal comes from here. One that
    // started a call leaves m_call set, and finish() gives the signal later.
    if (!busy())
        emit idle();
}

void Server::take(QByteArrayView line)
{
    const Parsed parsed = parseMessage(line);
    // The request is dereferenced on the strength of there being no failure, so parseMessage has
    // to fill one of the two.
    if (parsed.failure)
        answer(errorLine(parsed.id, parsed.failure->code, parsed.failure->message));
    else
        handle(*parsed.request);
}

void Server::dropClient()
{
    // Nothing sets this back, so a new client needs a new server. Waiting requests are dropped
    // without being run, while m_call stays so that its runner can come to an end.
    m_clientGone = true;
    m_waiting.clear();
    m_subscribed.clear();
}

void Server::answer(const QByteArray &line)
{
    // Answers and events both pass through here, so this one test silences them all.
    if (!m_clientGone)
        m_write(line);
}

void Server::notify(QJsonObject params)
{
    // Seconds with a fraction, taken when the event is written: 1500 ms after the start gives 1.5.
    params.insert(QStringLiteral("t"),
                  std::chrono::duration<double>(LinkClock::now() - m_started).count());
    answer(eventLine(params));
}

void Server::handle(const Request &request)
{
    const QString &method = request.method;
    if (request.notification()) {
        // A client's notification asks for nothing back; only the subscriptions make sense so.
        if (method == QLatin1String("subscribe") || method == QLatin1String("unsubscribe"))
            subscribe(request, method == QLatin1String("subscribe"));
        // Any other notification is dropped whole: a "send" without an id puts no frame on the
        // link.
        return;
    }
    if (method == QLatin1String("describe")) {
        answer(resultLine(request.id, describe()));
    } else if (method == QLatin1String("connect")) {
        connectPort(request);
    } else if (method == QLatin1String("disconnect")) {
        m_session.disconnect();
        answer(resultLine(request.id, QJsonObject {{QStringLiteral("connected"), false}}));
    } else if (method == QLatin1String("subscribe") || method == QLatin1String("unsubscribe")) {
        subscribe(request, method == QLatin1String("subscribe"));
    } else if (method == QLatin1String("send") || method == QLatin1String("command")
               || method == QLatin1String("sequence") || method == QLatin1String("replay")) {
        // Tested before the parameters are looked at, so a malformed "send" on a closed link is
        // answered with kNotConnected and not with kInvalidParams.
        if (!m_session.isOpen()) {
            answer(errorLine(request.id, kNotConnected, QStringLiteral("not connected")));
            return;
        }
        if (method == QLatin1String("send"))
            send(request, Kind::Send);
        else if (method == QLatin1String("command"))
            send(request, Kind::Command);
        else if (method == QLatin1String("sequence"))
            sequence(request);
        else
            replay(request);
    } else {
        answer(
            errorLine(request.id, kMethodNotFound, QStringLiteral("method not found: ") + method));
    }
}

// Also the answer to a successful "connect", which tells the client the model now in force. The
// model is given even while the port is closed, when "port" and "line" are null.
QJsonObject Server::describe() const
{
    const bool open = m_session.isOpen();
    const int32_t hardware = m_session.hardware();
    const QJsonValue null(QJsonValue::Null);
    return QJsonObject {
        {QStringLiteral("version"), QStringLiteral(VESKOR_VERSION)},
        {QStringLiteral("model"), QString::fromLatin1(cmd::modelName(cmd::modelOf(hardware)))},
        {QStringLiteral("port"),
         open ? QJsonValue(QString::fromStdString(m_session.portName())) : null},
        {QStringLiteral("line"),
         open ? QJsonValue(QString::number(baudRateFor(hardware)) + QStringLiteral(" 8N2")) : null},
        {QStringLiteral("connected"), open},
        {QStringLiteral("server"), QString::fromStdString(m_session.kind())},
    };
}

void Server::connectPort(const Request &request)
{
    const QJsonValue port = request.params.value(QStringLiteral("port"));
    if (!port.isString() || port.toString().isEmpty()) {
        answer(errorLine(request.id, kInvalidParams,
                         QStringLiteral("invalid params: \"port\" must be a port name")));
        return;
    }
    std::optional<int32_t> hardware;
    const QJsonValue model = request.params.value(QStringLiteral("model"));
    // Left out, the model stays empty and the session gets no hardware to set. A JSON null is not
    // the same as left out here: it is no string and is refused, unlike in "args" and "expect".
    if (!model.isUndefined()) {
        hardware = model.isString() ? hardwareOf(model.toString()) : std::nullopt;
        if (!hardware) {
            answer(
                errorLine(request.id, kInvalidParams,
                          QStringLiteral("invalid params: \"model\" must be VT-5120 or VT-5340")));
            return;
        }
    }
    // An open session is not switched over to another port or model; the client has to disconnect
    // first.
    if (m_session.isOpen()) {
        answer(errorLine(request.id, kPortError, QStringLiteral("already connected")));
        return;
    }
    std::string why;
    if (!m_session.connect(port.toString().toStdString(), hardware, why)) {
        answer(errorLine(request.id, kPortError, QString::fromStdString(why)));
        return;
    }
    answer(resultLine(request.id, describe()));
}

void Server::subscribe(const Request &request, bool on)
{
    const QJsonValue events = request.params.value(QStringLiteral("events"));
    // Gives an empty list for anything that is no array, so the loop alone would let that pass;
    // isArray() catches it. An item that is no string turns into an empty one, which is not among
    // kEvents.
    const QJsonArray list = events.toArray();
    bool fine = events.isArray();
    for (const auto &item : list)
        fine = fine && kEvents.contains(item.toString());
    if (!fine) {
        if (!request.notification())
            answer(errorLine(request.id, kInvalidParams,
                             QStringLiteral("invalid params: \"events\" must be a list of "
                                            "\"frame\", \"read\", \"report\", \"port_lost\"")));
        return;
    }
    // Reached once the whole list has been checked, so a refused request leaves the subscriptions
    // as they were. An empty list changes nothing and simply gets the current set back.
    for (const auto &item : list) {
        if (on)
            m_subscribed.insert(item.toString());
        else
            m_subscribed.remove(item.toString());
    }
    if (request.notification())
        return;
    // Built by walking kEvents because a QSet has no order of its own: after "read" and then
    // "frame" the answer is still "frame", "read".
    QJsonArray now;
    for (const QString &type : kEvents) {
        if (m_subscribed.contains(type))
            now.append(type);
    }
    answer(resultLine(request.id, QJsonObject {{QStringLiteral("events"), now}}));
}

// On a bad value this has already answered the client, so a caller that gets nothing must only
// return; answering again would give one request two answers.
std::optional<replay::EngineSettings> Server::settingsFor(const Request &request)
{
    int timeoutMs = kDefaultTimeoutMs;
    const QJsonValue timeout = request.params.value(QStringLiteral("timeout_ms"));
    if (!timeout.isUndefined()) {
        // Something that is no number becomes -1 and fails the range. The range is tested before
        // the cast, which keeps the conversion to int defined. A fraction is caught by the way
        // back: 2.5 becomes 2, which differs, while 250.0 passes.
        const double value = timeout.toDouble(-1);
        if (!timeout.isDouble() || value < 1 || value > kMaxTimeoutMs
            || static_cast<double>(static_cast<int>(value)) != value) {
            answer(errorLine(request.id, kInvalidParams,
                             QStringLiteral("invalid params: \"timeout_ms\" must be an integer "
                                            "1..600000")));
            return std::nullopt;
        }
        timeoutMs = static_cast<int>(value);
    }
    replay::EngineSettings settings;
    settings.timeout = std::chrono::milliseconds(timeoutMs);
    settings.byteTime = replay::byteTimeAt(baudRateFor(m_session.hardware()));
    settings.model = cmd::modelOf(m_session.hardware());
    return settings;
}

// Both kinds come down to one frame and share the rest. Every refusal happens before start(), so a
// refused request sends nothing.
void Server::send(const Request &request, Kind kind)
{
    auto call = std::make_unique<Call>();
    call->id = request.id;
    call->kind = kind;
    std::vector<uint8_t> frame;
    QString why;
    const cmd::Models model = cmd::modelOf(m_session.hardware());
    if (kind == Kind::Send) {
        const auto bytes = bytesOf(request.params.value(QStringLiteral("frame")), why);
        if (!bytes || bytes->empty() || bytes->size() > kMaxFrameBytes) {
            answer(errorLine(request.id, kInvalidParams,
                             QStringLiteral("invalid params: \"frame\": ")
                                 + (!bytes ? why : QStringLiteral("1 to 1024 bytes are sent"))));
            return;
        }
        frame = *bytes;
    } else {
        const QJsonValue name = request.params.value(QStringLiteral("name"));
        if (!name.isString()) {
            answer(errorLine(request.id, kInvalidParams,
                             QStringLiteral("invalid params: \"name\" must be a command's name")));
            return;
        }
        const std::optional<Named> named = commandNamed(name.toString(), model);
        if (!named) {
            answer(errorLine(request.id, kInvalidParams,
                             QStringLiteral("unknown command: ") + name.toString()));
            return;
        }
        std::vector<uint8_t> args;
        const QJsonValue given = request.params.value(QStringLiteral("args"));
        // Absent and null both mean no arguments.
        if (!given.isUndefined() && !given.isNull()) {
            const auto bytes = bytesOf(given, why);
            if (!bytes) {
                answer(errorLine(request.id, kInvalidParams,
                                 QStringLiteral("invalid params: \"args\": ") + why));
                return;
            }
            args = *bytes;
        }
        frame = named->prefix;
        frame.insert(frame.end(), args.begin(), args.end());
        // A fixed length has to be met exactly: length 3 with a one-byte prefix needs two argument
        // bytes. With length 0 only the limit of a frame applies.
        const bool fits = named->length == 0
            ? frame.size() <= kMaxFrameBytes
            : frame.size() == static_cast<std::size_t>(named->length);
        if (!fits) {
            // The number told to the client leaves out the prefix, since that is not the client's
            // to give: with length 0 and a prefix of two bytes it reads "up to 1022".
            answer(errorLine(
                request.id, kInvalidParams,
                QStringLiteral("invalid params: \"args\": %1 takes %2 argument bytes, %3 given")
                    .arg(name.toString())
                    .arg(named->length == 0
                             ? QStringLiteral("up to %1").arg(kMaxFrameBytes - named->prefix.size())
                             : QString::number(named->length
                                               - static_cast<int>(named->prefix.size())))
                    .arg(args.size())));
            return;
        }
        call->flag = named->flag;
    }
    std::optional<replay::EngineSettings> settings = settingsFor(request);
    if (!settings)
        return;
    // Has to come before the frame is moved into its step below.
    const FrameDescription description = describeFrame(frame, model);
    // A frame the index cannot read, or whose reply varies, may answer anything: what comes
    // within the whole time is its reply.
    if (description.known && description.reply != cmd::kReplyVaries)
        call->expected = static_cast<std::size_t>(description.reply);
    else
        settings->quiet = settings->timeout;
    call->steps.push_back(replay::Step {0, std::move(frame), {}});
    start(std::move(call), *settings);
}

void Server::sequence(const Request &request)
{
    const QJsonValue steps = request.params.value(QStringLiteral("steps"));
    auto invalid = [this, &request](const QString &why) {
        answer(errorLine(request.id, kInvalidParams, QStringLiteral("invalid params: ") + why));
    };
    if (!steps.isArray()) {
        invalid(QStringLiteral("\"steps\" must be a list of {\"frame\", \"expect\"}"));
        return;
    }
    auto call = std::make_unique<Call>();
    call->id = request.id;
    call->kind = Kind::Sequence;
    const QJsonArray list = steps.toArray();
    // The whole list is checked before anything starts, so a mistake in the last step keeps the
    // first from being sent. The position in the error counts from 0.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject step = list[i].toObject();
        const QString where = QStringLiteral("\"steps\"[%1]").arg(i);
        QString why;
        const auto frame = bytesOf(step.value(QStringLiteral("frame")), why);
        if (!list[i].isObject() || !frame || frame->empty() || frame->size() > kMaxFrameBytes) {
            invalid(where + QStringLiteral(".frame: ")
                    + (!frame ? why : QStringLiteral("1 to 1024 bytes are sent")));
            return;
        }
        std::vector<uint8_t> expect;
        // Without an expectation the step gets an empty reply, which verdictWord tells apart from
        // one that differs.
        const QJsonValue given = step.value(QStringLiteral("expect"));
        if (!given.isUndefined() && !given.isNull()) {
            const auto bytes = bytesOf(given, why);
            if (!bytes) {
                invalid(where + QStringLiteral(".expect: ") + why);
                return;
            }
            expect = *bytes;
        }
        // The first field is the one a replay uses for the line in its file. Here it holds the
        // position in the list, and finish() does not give it out as a line.
        call->steps.push_back(
            replay::Step {static_cast<std::size_t>(i), *frame, std::move(expect)});
    }
    if (std::optional<replay::EngineSettings> settings = settingsFor(request))
        start(std::move(call), *settings);
}

void Server::replay(const Request &request)
{
    const QJsonValue path = request.params.value(QStringLiteral("path"));
    if (!path.isString() || path.toString().isEmpty()) {
        answer(errorLine(request.id, kInvalidParams,
                         QStringLiteral("invalid params: \"path\" must be a file's path")));
        return;
    }
    std::optional<replay::EngineSettings> settings = settingsFor(request);
    if (!settings)
        return;
    const std::string file = path.toString().toStdString();
    auto scriptError = [this, &request, &file](const replay::ScriptReader &reader) {
        const replay::ScriptError &error = *reader.error();
        const std::string where = error.line == 0 || reader.readFailed()
            ? file
            : file + ", line " + std::to_string(error.line);
        answer(
            errorLine(request.id, kScriptError,
                      QString::fromStdString((reader.readFailed() ? "cannot read " + where : where)
                                             + ": " + error.message)));
    };
    // A saved log is read through before its first frame goes, so that a file that is no
    // script sends nothing; only a regular file can be read twice.
    if (!replay::isRegularFile(file)) {
        answer(errorLine(request.id, kScriptError,
                         path.toString() + QStringLiteral(": not a regular file")));
        return;
    }
    {
        replay::ScriptReader check(file);
        // The steps are thrown away; the loop ends at an error as well as at the end of the file,
        // and error() tells which it was.
        while (check.next()) { }
        if (check.error()) {
            scriptError(check);
            return;
        }
    }
    auto call = std::make_unique<Call>();
    call->id = request.id;
    call->kind = Kind::Replay;
    // A second reader begins at the top again and reads on as the runner asks for steps. The file
    // may have changed since the check, which is why finish() looks for a reader's error once
    // more.
    call->reader = std::make_unique<replay::ScriptReader>(file);
    start(std::move(call), *settings);
}

void Server::start(std::unique_ptr<Call> call, replay::EngineSettings settings)
{
    // The hooks use this pointer and not `call`, which is empty once it has been moved into
    // m_call.
    Call *c = call.get();
    replay::Runner::Hooks hooks;
    hooks.next = [c]() -> std::optional<replay::Step> {
        if (c->reader)
            return c->reader->next();
        // The end of the steps is told by returning nothing, for a list as for a file.
        if (c->nextStep < c->steps.size())
            return std::move(c->steps[c->nextStep++]);
        return std::nullopt;
    };
    hooks.send = [this](std::span<const uint8_t> frame) {
        m_session.transmit(frame);
    };
    hooks.settled = [c](const replay::StepResult &result) {
        c->results.push_back(result);
    };
    c->runner = std::make_unique<replay::Runner>(settings, std::move(hooks));
    QObject::connect(c->runner.get(), &replay::Runner::finished, this, [this](const QString &why) {
        m_call->stoppedWhy = why;
        // The runner is still in its own call: the answer is given once it has returned.
        QMetaObject::invokeMethod(this, &Server::finish, Qt::QueuedConnection);
    });
    // Set before the runner starts, because the `finished` handler writes into m_call and may be
    // called from within start().
    m_call = std::move(call);
    m_call->runner->start();
}

void Server::finish()
{
    // Taken out first, so that m_call is free for a waiting request to start the next call further
    // down. Until this point new lines were still being queued.
    std::unique_ptr<Call> call = std::move(m_call);
    if (!call)
        return;
    const QJsonValue &id = call->id;
    // The order is a precedence: a script that could not be read on outranks a lost port, and
    // either outranks the results, so the steps already settled are not reported then.
    if (call->reader && call->reader->error()) {
        const replay::ScriptError &error = *call->reader->error();
        answer(errorLine(id, kScriptError,
                         QStringLiteral("line %1: ").arg(error.line)
                             + QString::fromStdString(error.message)));
    } else if (!call->lost.empty()) {
        answer(errorLine(id, kPortLost, QString::fromStdString(call->lost)));
    } else if (call->kind == Kind::Send || call->kind == Kind::Command) {
        // These kinds have a single step, so the first result is the whole outcome. There may be
        // none if the runner stopped before settling it, and then the reason for the stop stands
        // in for the verdict.
        const replay::StepResult *result = call->results.empty() ? nullptr : &call->results.front();
        if (!result || !result->sent) {
            answer(errorLine(
                id, kPortError,
                QStringLiteral("the frame was not sent: ")
                    + (result ? QString::fromStdString(result->verdict.text) : call->stoppedWhy)));
        } else if (call->expected && result->came.size() < *call->expected) {
            // The bytes that did come go along as data: with 5 expected and 3 received the message
            // says "3 of 5" and the client still gets the three.
            answer(errorLine(id, kTimeout,
                             QStringLiteral("timeout: %1 of %2 reply bytes came")
                                 .arg(result->came.size())
                                 .arg(*call->expected),
                             QJsonObject {{QStringLiteral("reply"), bytesText(result->came)}}));
        } else if (call->kind == Kind::Send) {
            const QJsonValue null(QJsonValue::Null);
            // "complete" can be a plain true because a short reply has been answered above. With
            // no expected length it holds for whatever came, even nothing.
            answer(resultLine(
                id,
                QJsonObject {
                    {QStringLiteral("frame"), bytesText(result->step.frame)},
                    {QStringLiteral("reply"), bytesText(result->came)},
                    {QStringLiteral("round_trip_ms"),
                     std::chrono::duration<double, std::milli>(call->runner->elapsed()).count()},
                    {QStringLiteral("expected_reply_bytes"),
                     call->expected ? QJsonValue(static_cast<qint64>(*call->expected)) : null},
                    {QStringLiteral("complete"), true},
                }));
        } else {
            answer(resultLine(id,
                              QJsonObject {
                                  {QStringLiteral("frame"), bytesText(result->step.frame)},
                                  {QStringLiteral("reply"), bytesText(result->came)},
                                  {QStringLiteral("decoded"), decoded(call->flag, result->came)},
                              }));
        }
    } else {
        // A step that differs or goes unanswered is no error here: the request succeeds and the
        // client reads the verdicts.
        QJsonArray results;
        for (const replay::StepResult &result : call->results) {
            QJsonObject item {
                {QStringLiteral("index"), static_cast<qint64>(result.index)},
                {QStringLiteral("frame"), bytesText(result.step.frame)},
                {QStringLiteral("expected"), bytesText(result.step.reply)},
                {QStringLiteral("came"), bytesText(result.came)},
                {QStringLiteral("verdict"), verdictWord(result)},
            };
            if (call->kind == Kind::Replay)
                item.insert(QStringLiteral("line"), static_cast<qint64>(result.step.line));
            results.append(item);
        }
        const replay::Summary &summary = call->runner->summary();
        answer(resultLine(
            id,
            QJsonObject {
                {QStringLiteral("results"), results},
                {QStringLiteral("summary"),
                 QJsonObject {
                     {QStringLiteral("frames"), static_cast<qint64>(summary.frames)},
                     {QStringLiteral("matched"), static_cast<qint64>(summary.matched)},
                     {QStringLiteral("differed"), static_cast<qint64>(summary.differed)},
                     {QStringLiteral("not_answered"), static_cast<qint64>(summary.notAnswered)},
                     {QStringLiteral("seconds"),
                      std::chrono::duration<double>(call->runner->elapsed()).count()},
                 }},
            }));
    }
    // The runner may still be unwinding from its signal's emitter in the same event.
    call->runner.release()->deleteLater();
    // A request answered at once lets the loop go on; one that starts a call sets m_call and ends
    // it, leaving the rest for the next finish().
    while (!m_call && !m_waiting.empty()) {
        const QByteArray line = std::move(m_waiting.front());
        m_waiting.pop_front();
        take(line);
    }
    if (!busy())
        emit idle();
}

void Server::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at)
{
    // The runner is there whenever m_call is, since start() creates it first. It gets the link's
    // own time `at`, while the event is stamped by notify().
    if (m_call)
        m_call->runner->frameWritten(frame, at);
    if (wants(QStringLiteral("frame")))
        notify({{QStringLiteral("type"), QStringLiteral("frame")},
                {QStringLiteral("bytes"), bytesText(frame)}});
}

void Server::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at)
{
    // This may be what ends the call, but finish() is queued, so m_call is still set further down
    // and the bytes of a reply are not announced as a report too.
    if (m_call)
        m_call->runner->bytesReceived(bytes, at);
    if (wants(QStringLiteral("read")))
        notify({{QStringLiteral("type"), QStringLiteral("read")},
                {QStringLiteral("bytes"), bytesText(bytes)}});
    // A report is what the gateway sends unasked: bytes that come while no call waits.
    if (!m_call && wants(QStringLiteral("report")) && bytes.size() >= kReportSize
        && bytes[0] == kReportMarker && isReportCode(bytes[1])) {
        // The name depends on the model in use; a code the index does not have is still reported,
        // with a null name.
        const cmd::CommandInfo *info
            = cmd::findCommand(bytes[1], cmd::modelOf(m_session.hardware()));
        notify(
            {{QStringLiteral("type"), QStringLiteral("report")},
             {QStringLiteral("code"), bytesText(bytes.subspan(1, 1))},
             {QStringLiteral("value"), bytesText(bytes.subspan(2, 1))},
             {QStringLiteral("name"),
              info ? QJsonValue(QString::fromLatin1(info->name)) : QJsonValue(QJsonValue::Null)}});
    }
}

void Server::portLost(const std::string &why)
{
    // Told to a subscriber whether or not a call is under way, and ahead of that call's error
    // answer.
    if (wants(QStringLiteral("port_lost")))
        notify({{QStringLiteral("type"), QStringLiteral("port_lost")},
                {QStringLiteral("reason"), QString::fromStdString(why)}});
    // A runner that has already ended keeps its outcome: its finish() is in the queue, and a port
    // lost in between does not turn the results into an error.
    if (m_call && m_call->runner->running()) {
        // Noted before the stop, so the reason is in place however soon the runner reports its
        // end.
        m_call->lost = why;
        m_call->runner->stop(why);
    }
}

} // namespace veskor::script
