#include "Dialect.h"
#include "DialectText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpressionMatch>
#include <algorithm>
#include <cstring>

namespace ostrel {

QString LineSettings::text() const {
    return QStringLiteral("%1 %2%3%4").arg(baud).arg(dataBits).arg(QChar(parity)).arg(stopBits);
}

QString DialectMistake::toString() const {
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(text) : text;
}

using namespace dialect_text;

std::shared_ptr<const Dialect> Dialect::Native() {
    static const std::shared_ptr<const Dialect> native = [] {
        auto d = std::make_shared<Dialect>();
        d->native_ = true;
        d->name_ = NativeName;
        return d;
    }();
    return native;
}

QStringList Dialect::BuiltInNames() {
    QStringList names{NativeName};
    const QDir dir(QStringLiteral(":/dialects"));
    for (const QString& file : dir.entryList({QStringLiteral("*.dialect")}, QDir::Files,
                                             QDir::Name))
        names << QFileInfo(file).completeBaseName();
    return names;
}

std::shared_ptr<const Dialect> Dialect::BuiltIn(const QString& name) {
    if (name == NativeName) return Native();
    if (!BuiltInNames().contains(name)) return nullptr;
    QFile file(QStringLiteral(":/dialects/%1.dialect").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return Parse(file.readAll(), nullptr);
}

bool Dialect::IsPath(const QString& text) {
    return text.contains(QLatin1Char('/')) || text.endsWith(QLatin1String(".dialect"));
}

std::shared_ptr<const Dialect> Dialect::Load(const QString& nameOrPath, QString* error) {
    const auto fail = [error](const QString& text) {
        if (error) *error = text;
        return std::shared_ptr<const Dialect>();
    };
    if (!IsPath(nameOrPath)) {
        if (std::shared_ptr<const Dialect> d = BuiltIn(nameOrPath)) return d;
        return fail(QStringLiteral("no dialect \"%1\"; built in: %2 (or the path of a dialect "
                                   "file)")
                        .arg(nameOrPath, BuiltInNames().join(QStringLiteral(", "))));
    }
    QFile file(nameOrPath);
    // A dialect file is a few lines; anything large is not one.
    constexpr qint64 MaxSize = 64 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("dialect file %1: %2").arg(nameOrPath, file.errorString()));
    if (file.size() > MaxSize)
        return fail(QStringLiteral("dialect file %1: larger than 64 KiB").arg(nameOrPath));
    QList<DialectMistake> mistakes;
    std::shared_ptr<const Dialect> d = Parse(file.read(MaxSize), &mistakes);
    if (d) return d;
    QStringList lines;
    for (const DialectMistake& m : std::as_const(mistakes))
        lines << QStringLiteral("%1: %2").arg(nameOrPath, m.toString());
    return fail(lines.join(QLatin1Char('\n')));
}

QByteArray Dialect::Unescape(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c != '\\' || next == '\0') {
            out += c;
            continue;
        }
        const char* const plain = "rnts\\";
        const char* const bytes = "\r\n\t \\";
        if (const char* at = std::strchr(plain, next); at && *at) {
            out += bytes[at - plain];
            ++i;
            continue;
        }
        bool hex = false;
        const int byte = next == 'x' ? text.mid(i + 2, 2).toInt(&hex, 16) : 0;
        if (hex && i + 3 < text.size()) {
            out += static_cast<char>(byte);
            i += 3;
            continue;
        }
        out += c;
    }
    return out;
}

bool Dialect::canSwitch(SwitchMode mode) const {
    return native_ || !route_[At(mode)].isEmpty();
}

QByteArray Dialect::write(const Template& t, int output, int input) const {
    QByteArray out;
    for (const Piece& p : t) {
        if (p.kind == Piece::Kind::Literal) {
            out += p.literal;
            continue;
        }
        const QByteArray number =
            QByteArray::number(p.kind == Piece::Kind::Input ? input : output);
        if (number.size() < p.width) out += QByteArray(p.width - number.size(), '0');
        out += number;
    }
    return out;
}

QList<QByteArray> Dialect::switchCommands(const QList<Route>& routes, SwitchMode mode) const {
    QList<QByteArray> commands;
    const Template& t = route_[At(mode)];
    if (t.isEmpty()) return commands;
    if (batchMax_ <= 1) {
        commands.reserve(routes.size());
        for (const auto& [output, input] : routes)
            commands.append(write(t, output, input) + ending_);
        return commands;
    }
    for (qsizetype from = 0; from < routes.size(); from += batchMax_) {
        QByteArray command = batchBegin_;
        const qsizetype to = std::min<qsizetype>(routes.size(), from + batchMax_);
        for (qsizetype i = from; i < to; ++i) {
            if (i > from) command += batchSeparator_;
            command += write(t, routes[i].first, routes[i].second);
        }
        commands.append(command + batchEnd_ + ending_);
    }
    return commands;
}

QList<QByteArray> Dialect::queryCommands(int outputs) const {
    QList<QByteArray> commands;
    if (!query_.isEmpty()) {
        commands.append(write(query_, 0, 0) + ending_);
    } else if (!queryEach_.isEmpty()) {
        commands.reserve(outputs);
        for (int o = 1; o <= outputs; ++o)
            commands.append(write(queryEach_, o, 0) + ending_);
    }
    return commands;
}

Dialect::Reading Dialect::read(const QByteArray& line) const {
    Reading reading;
    const QString text = Chars(line.trimmed());
    for (const Pattern& p : patterns_) {
        const QRegularExpressionMatch m = p.regex.match(text);
        if (!m.hasMatch()) continue;
        reading.kind = p.kind;
        reading.mode = p.mode;
        if (p.kind == Reading::Kind::Route) {
            reading.output = m.captured(u"out").toInt();
            reading.input = m.captured(u"in").toInt();
        } else if (p.kind == Reading::Kind::List) {
            static const QRegularExpression separators(QStringLiteral("[ \\t,]+"));
            for (const QString& n : m.captured(u"list").split(separators, Qt::SkipEmptyParts))
                reading.inputs.append(n.at(0).isLetter() ? n.mid(1).toInt() : n.toInt());
        }
        return reading;
    }
    return reading;
}

std::optional<std::pair<SwitchMode, QList<Dialect::Route>>>
Dialect::readCommand(const QByteArray& command) const {
    QByteArray body = command;
    if (!ending_.isEmpty() && body.endsWith(ending_)) body.chop(ending_.size());
    const bool batches = batchMax_ > 1;
    // A typed command may come framed as a batch or bare, as the family takes either.
    if (batches && !batchBegin_.isEmpty() && body.startsWith(batchBegin_))
        body.remove(0, batchBegin_.size());
    if (batches && !batchEnd_.isEmpty() && body.endsWith(batchEnd_)) body.chop(batchEnd_.size());
    const QString text = Chars(body);
    const QString separator = Chars(batchSeparator_);
    std::optional<SwitchMode> mode;
    QList<Route> routes;
    qsizetype at = 0;
    while (at < text.size() || routes.isEmpty()) {
        if (!routes.isEmpty()) {
            // One route is all a family without batches takes in a command.
            if (!batches) return std::nullopt;
            if (!separator.isEmpty()) {
                if (!QStringView(text).mid(at).startsWith(separator)) return std::nullopt;
                at += separator.size();
            }
        }
        bool read = false;
        // "All" first: a family with one command per level writes it as the others together.
        for (int i = 0; i < ModeCount && !read; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (route_[index].isEmpty() || (mode && *mode != static_cast<SwitchMode>(i)))
                continue;
            const QRegularExpressionMatch m = commandForm_[index].match(
                text, at, QRegularExpression::NormalMatch,
                QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch() || m.capturedLength() == 0) continue;
            mode = static_cast<SwitchMode>(i);
            routes.append({m.captured(u"out").toInt(), m.captured(u"in").toInt()});
            at = m.capturedEnd();
            read = true;
        }
        // Routes of several modes in one command are not a switch the program would write.
        if (!read) return std::nullopt;
    }
    return std::pair{*mode, routes};
}

} // namespace ostrel
