#pragma once

// The browser panel API's small pieces that its request handlers share: answers, refusals and
// the reading of request bodies. Internal to src/web.

#include "HttpMessage.h"
#include "WebPanel.h"
#include "protocol/MatrixKind.h"
#include "protocol/SwitchMode.h"
#include "routing/RoutingHistory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <initializer_list>
#include <optional>

namespace ostrel::webapi {

HttpResponse jsonResponse(int status, const QJsonObject& object);
// A refusal: the status and one line saying why.
HttpResponse refusal(int status, const QString& reason);
HttpResponse redirect(const QByteArray& to);
QByteArray readResource(const QString& path);
QByteArray hexOf(const QByteArray& bytes);
// A command as a log line shows it: at most 1 KiB of the text, and the command's length when
// the text was cut, so that a huge command cannot make a huge line.
QString logged(const QByteArray& text, qsizetype commandBytes);

struct Body {
    QJsonObject object;
    std::optional<HttpResponse> error;
};
struct LoginTexts {
    const char* title;
    const char* label;
    const char* nameLabel;
    const char* nameHint;
    const char* button;
    const char* failed;
};

// The JSON object of a POST body, or the refusal that says what is wrong with it.
Body readBody(const HttpRequest& request, std::initializer_list<QLatin1StringView> fields);
// A whole number from `low` to `high` in `field`; otherwise the refusal.
std::optional<HttpResponse> readPort(const QJsonObject& object, const QString& field, int low,
                                     int high, int& into);
// The preselected or shown routes of a take or a salvo: {output, input} objects, one per
// output, ports in range, at most as many as one port-list switch carries.
std::optional<HttpResponse> readRoutes(const QJsonObject& object, const MatrixDimensions& dims,
                                       QList<RoutingHistory::Route>& routes);
// The optional "mode" field; all signals when absent.
std::optional<HttpResponse> readMode(const QJsonObject& object, SwitchMode& mode);
// A text field that must be there.
std::optional<HttpResponse> readText(const QJsonObject& object, const QString& field,
                                     QString& into);
// A name pasted from a file may begin with an invisible byte-order mark, which the preset file's
// encoding would drop without a word: the name saved would not be the name sent.
std::optional<HttpResponse> byteOrderMark(const QString& name);
// The answer to a preset, name or lock edit, logged when it was made.
HttpResponse editedResponse(const HttpRequest& request, const WebPanel::Outcome& outcome,
                            const QString& what);
HttpResponse sentResponse(const WebPanel::Outcome& outcome);
const LoginTexts& loginTexts(const QString& language);
qint64 nowMs();

} // namespace ostrel::webapi
