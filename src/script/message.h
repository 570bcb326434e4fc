#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The messages of the scripting protocol: JSON-RPC 2.0, one object per line. No I/O here.
namespace veskor::script {

// A message longer than this (before its "\n") ends the connection: a client that sends one is
// either broken or hostile, and holding it would let one client take the memory.
inline constexpr std::size_t kMaxMessageBytes = 1048576;
// The longest frame a script may send, as the link's buffer.
inline constexpr std::size_t kMaxFrameBytes = 1024;

enum ErrorCode : int {
    kParseError = -32700,
    kInvalidRequest = -32600,
    kMethodNotFound = -32601,
    kInvalidParams = -32602,
    kPortError = -32001,
    kTimeout = -32002,
    kScriptError = -32003,
    kNotConnected = -32004,
    kPortLost = -32005,
};

struct Request
{
    QJsonValue id; // undefined for a notification
    QString method;
    QJsonObject params;
    bool notification() const { return id.isUndefined(); }
};

struct Failure
{
    int code = 0;
    QString message;
};

struct Parsed
{
    std::optional<Request> request;
    // When the message is no request; `id` is then the message's id if it could be read, else
    // null.
    std::optional<Failure> failure;
    QJsonValue id = QJsonValue::Null;
};

// One message, without its "\n".
Parsed parseMessage(QByteArrayView line);

// A line to write, "\n" included.
QByteArray resultLine(const QJsonValue &id, const QJsonValue &result);
QByteArray errorLine(const QJsonValue &id, int code, const QString &message,
                     const QJsonValue &data = QJsonValue::Undefined);
QByteArray eventLine(const QJsonObject &params);

// "1B 00"
QString hexText(std::span<const uint8_t> bytes);
// The bytes of a frame as a user types them: "1B", "1b", "0x1B", "1B 00" and "1B00" alike, pairs
// of hex digits with or without spaces, each word with or without "0x". False on anything else.
bool hexWords(std::string_view text, std::vector<uint8_t> &bytes);
// Bytes as a script gives them: "1B", "0x1B", "1b", "1B 00", "1B00", or an array of integers
// 0..255. Nothing, with what is wrong in `why`, otherwise.
std::optional<std::vector<uint8_t>> bytesOf(const QJsonValue &value, QString &why);

} // namespace veskor::script
