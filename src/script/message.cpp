#include "message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cctype>
#include <cmath>

namespace veskor::script {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

QByteArray line(const QJsonObject &object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    text.append('\n');
    return text;
}

} // namespace

bool hexWords(std::string_view text, std::vector<uint8_t> &bytes)
{
    std::size_t words = 0;
    while (!text.empty()) {
        const std::size_t begin = text.find_first_not_of(" \t");
        if (begin == std::string_view::npos)
            break;
        text.remove_prefix(begin);
        std::string_view word = text.substr(0, text.find_first_of(" \t"));
        text.remove_prefix(word.size());
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
            word.remove_prefix(2);
        if (word.empty() || word.size() % 2 != 0)
            return false;
        for (std::size_t i = 0; i < word.size(); i += 2) {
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

Parsed parseMessage(QByteArrayView text)
{
    Parsed parsed;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt takes only an object or an array as a document: a bare value (42, "x", null) is
        // valid JSON all the same, and so an invalid request rather than a parse error.
        QJsonParseError asElement {};
        QJsonDocument::fromJson("[" + text.toByteArray() + "]", &asElement);
        parsed.failure = asElement.error == QJsonParseError::NoError
            ? Failure {kInvalidRequest, QStringLiteral("invalid request: not a JSON object")}
            : Failure {kParseError, QStringLiteral("parse error: ") + error.errorString()};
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
        const QByteArray text = value.toString().toLatin1();
        if (!hexWords(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                      bytes)) {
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
