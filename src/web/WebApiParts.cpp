#include "WebApiParts.h"

#include "Logging.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace ostrel::webapi {

HttpResponse jsonResponse(int status, const QJsonObject& object) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

// A refusal: the status and one line saying why.
HttpResponse refusal(int status, const QString& reason) {
    return jsonResponse(status, {{"error", reason}});
}

HttpResponse redirect(const QByteArray& to) {
    HttpResponse response;
    response.status = 303;
    response.headers.emplaceBack("Location", to);
    return response;
}

QByteArray readResource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray hexOf(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}

// A command as a log line shows it: at most 1 KiB of the text, and the command's length when
// the text was cut, so that a huge command cannot make a huge line.
QString logged(const QByteArray& text, qsizetype commandBytes) {
    constexpr qsizetype Most = 1024;
    if (text.size() <= Most) return QString::fromLatin1(text);
    return QString::fromLatin1(text.left(Most)) +
           QStringLiteral("... (%1 bytes in all)").arg(commandBytes);
}

// The JSON object of a POST body, or the refusal that says what is wrong with it.

Body readBody(const HttpRequest& request, std::initializer_list<QLatin1StringView> fields) {
    Body body;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        body.error = refusal(400, QStringLiteral("bad JSON at offset %1: %2")
                                      .arg(parseError.offset)
                                      .arg(parseError.errorString()));
        return body;
    }
    if (!document.isObject()) {
        body.error = refusal(400, "the body must be a JSON object");
        return body;
    }
    body.object = document.object();
    for (const QString& key : body.object.keys()) {
        if (std::find(fields.begin(), fields.end(), key) == fields.end()) {
            body.error = refusal(400, QStringLiteral("unknown field '%1'").arg(key.left(40)));
            return body;
        }
    }
    return body;
}

// A whole number from `low` to `high` in `field`; otherwise the refusal.
std::optional<HttpResponse> readPort(const QJsonObject& object, const QString& field, int low,
                                     int high, int& into) {
    const QJsonValue value = object.value(field);
    if (value.isUndefined()) return refusal(400, QStringLiteral("'%1' is missing").arg(field));
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || std::trunc(number) != number)
        return refusal(400, QStringLiteral("'%1' must be a whole number").arg(field));
    if (number < low || number > high)
        return refusal(400, QStringLiteral("%1 %2 is outside %3..%4")
                                .arg(field)
                                .arg(number, 0, 'g', 12)
                                .arg(low)
                                .arg(high));
    into = static_cast<int>(number);
    return std::nullopt;
}

// The preselected or shown routes of a take or a salvo: {output, input} objects, one per
// output, ports in range, at most as many as one port-list switch carries.
std::optional<HttpResponse> readRoutes(const QJsonObject& object, const MatrixDimensions& dims,
                                       QList<RoutingHistory::Route>& routes) {
    const QJsonValue list = object.value("routes");
    if (!list.isArray()) return refusal(400, "'routes' must be a list of {output, input}");
    const QJsonArray items = list.toArray();
    if (items.size() > PortList::MaxNumbers / 2)
        return refusal(400,
                       QStringLiteral("at most %1 routes at once").arg(PortList::MaxNumbers / 2));
    QSet<int> outputs;
    for (const QJsonValue& item : items) {
        if (!item.isObject()) return refusal(400, "each route must be {output, input}");
        const QJsonObject route = item.toObject();
        if (route.size() != 2 || !route.contains("output") || !route.contains("input"))
            return refusal(400, "each route must be {output, input}");
        int output = 0, input = 0;
        if (auto error = readPort(route, "output", 1, dims.outputs, output)) return error;
        if (auto error = readPort(route, "input", 1, dims.inputs, input)) return error;
        if (outputs.contains(output))
            return refusal(400, QStringLiteral("output %1 is preselected twice").arg(output));
        outputs.insert(output);
        routes.append({output, input});
    }
    return std::nullopt;
}

// The optional "mode" field; all signals when absent.
std::optional<HttpResponse> readMode(const QJsonObject& object, SwitchMode& mode) {
    mode = SwitchMode::All;
    if (!object.contains("mode")) return std::nullopt;
    const auto named = SwitchModeFromName(object.value("mode").toString());
    if (!named) return refusal(400, "mode must be one of all, video, vga, audio");
    mode = *named;
    return std::nullopt;
}

// A text field that must be there.
std::optional<HttpResponse> readText(const QJsonObject& object, const QString& field,
                                     QString& into) {
    const QJsonValue value = object.value(field);
    if (!value.isString()) return refusal(400, QStringLiteral("'%1' must be a text").arg(field));
    into = value.toString();
    return std::nullopt;
}

// A name pasted from a file may begin with an invisible byte-order mark, which the preset file's
// encoding would drop without a word: the name saved would not be the name sent.
std::optional<HttpResponse> byteOrderMark(const QString& name) {
    if (!name.startsWith(QChar(0xFEFF))) return std::nullopt;
    return refusal(400, "the name begins with an invisible byte-order mark (U+FEFF)");
}

// The answer to a preset, name or lock edit, logged when it was made.
HttpResponse editedResponse(const HttpRequest& request, const WebPanel::Outcome& outcome,
                            const QString& what) {
    if (outcome.status != 200) return refusal(outcome.status, outcome.reason);
    qCInfo(lcWeb).noquote() << what << "from" << request.peer.toString();
    return jsonResponse(200, {{"done", true}});
}

HttpResponse sentResponse(const WebPanel::Outcome& outcome) {
    if (outcome.status != 200) return refusal(outcome.status, outcome.reason);
    QJsonArray skipped;
    for (int output : outcome.skippedOutputs)
        skipped.append(output);
    QJsonObject answer{{"sent", QString::fromLatin1(hexOf(outcome.sent))}};
    if (!skipped.isEmpty()) answer.insert("skippedLocked", skipped);
    return jsonResponse(200, answer);
}

const LoginTexts& loginTexts(const QString& language) {
    static const LoginTexts chinese{"Ostrel 矩阵控制 — 登录", "访问令牌", "名称（可选，记入历史记录）",
                                    "例如：讲台平板", "登录", "令牌不正确。"};
    static const LoginTexts english{"Ostrel matrix control — sign in", "Access token",
                                    "Name (optional, kept in the history)", "e.g. Lectern tablet",
                                    "Sign in", "That token is not right."};
    return language == QLatin1String("en") ? english : chinese;
}

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace ostrel::webapi
