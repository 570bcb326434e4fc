#include "message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace veskor::script {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The forms `veskor-cli send` takes: words of pairs of hex digits, each with or without "0x".
bool parseHex(const QByteArray &text, std::vector<uint8_t> &bytes)
{
    std::size_t words = 0;
    for (const QByteArray &part : text.split(' ')) {
        QByteArrayView word(part);
        if (word.isEmpty())
            continue;
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
            word = word.sliced(2);
        if (word.size() % 2 != 0)
            return false;
        for (qsizetype i = 0; i < word.size(); i += 2) {
            const int high = hexValue(word[i]);
            const int low = hexValue(word[i + 1]);
            if (high < 0 || low < 0)
                return false;
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        ++words;
    }
    return words != 0;
}

QByteArray line(const QJsonObject &object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    text.append('\n');
    return text;
}

} // namespace

Parsed parseMessage(QByteArrayView text)
{
    Parsed parsed;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        parsed.failure
            = Failure {kParseError, QStringLiteral("parse error: ") + error.errorString()};
        return parsed;
    }
    if (document.isArray()) {
        parsed.failure = Failure {kInvalidRequest, QStringLiteral("batches are not served")};
        return parsed;
    }
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (id.isString() || id.isDouble() || id.isNull())
        parsed.id = id;
    auto invalid = [&parsed](const char *why) {
        parsed.failure = Failure {kInvalidRequest, QString::fromLatin1(why)};
        return parsed;
    };
    if (object.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0")))
        return invalid("invalid request: \"jsonrpc\" must be \"2.0\"");
    if (!id.isUndefined() && !id.isString() && !id.isDouble() && !id.isNull())
        return invalid("invalid request: \"id\" must be a string, a number or null");
    const QJsonValue method = object.value(QStringLiteral("method"));
    if (!method.isString())
        return invalid("invalid request: \"method\" must be a string");
    const QJsonValue params = object.value(QStringLiteral("params"));
    if (!params.isUndefined() && !params.isObject()) {
        parsed.failure = Failure {kInvalidParams,
                                  QStringLiteral("invalid params: \"params\" must be an object")};
        return parsed;
    }
    parsed.request = Request {id, method.toString(), params.toObject()};
    return parsed;
}

QByteArray resultLine(const QJsonValue &id, const QJsonValue &result)
{
    return line(QJsonObject {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("result"), result}});
}

QByteArray errorLine(const QJsonValue &id, int code, const QString &message, const QJsonValue &data)
{
    QJsonObject error {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isUndefined())
        error.insert(QStringLiteral("data"), data);
    return line(QJsonObject {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("error"), error}});
}

QByteArray eventLine(const QJsonObject &params)
{
    return line(QJsonObject {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("method"), QStringLiteral("event")},
                             {QStringLiteral("params"), params}});
}

QString hexText(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()) * 3);
    for (const uint8_t byte : bytes) {
        if (!text.isEmpty())
            text.append(QLatin1Char(' '));
        text.append(QLatin1Char(kDigits[byte >> 4]));
        text.append(QLatin1Char(kDigits[byte & 0x0F]));
    }
    return text;
}

std::optional<std::vector<uint8_t>> bytesOf(const QJsonValue &value, QString &why)
{
    std::vector<uint8_t> bytes;
    if (value.isString()) {
        if (!parseHex(value.toString().toLatin1(), bytes)) {
            why = QStringLiteral("not hex bytes");
            return std::nullopt;
        }
        return bytes;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const auto &item : array) {
            const double number = item.toDouble(-1);
            if (!item.isDouble() || number < 0 || number > 255 || std::floor(number) != number) {
                why = QStringLiteral("an array of integers 0..255 is wanted");
                return std::nullopt;
            }
            bytes.push_back(static_cast<uint8_t>(number));
        }
        return bytes;
    }
    why = QStringLiteral("hex bytes or an array of integers 0..255 are wanted");
    return std::nullopt;
}

} // namespace veskor::script
