#include "Dialect.h"
#include "DialectText.h"

#include <QHash>
#include <QRegularExpressionMatch>
#include <algorithm>

namespace ostrel {

using namespace dialect_text;

// Reads a dialect file strictly: every mistake is collected with its line, and a file with any
// is not used at all, so that a matrix is never driven by half a dialect.
class DialectReader {
public:
    explicit DialectReader(QList<DialectMistake>& mistakes) : mistakes_(mistakes) {}

    std::shared_ptr<Dialect> read(const QByteArray& text) {
        auto dialect = std::make_shared<Dialect>();
        d_ = dialect.get();
        const QList<QByteArray> lines = text.split('\n');
        for (int i = 0; i < lines.size(); ++i)
            readLine(i + 1, lines[i]);
        finish();
        return mistakes_.isEmpty() ? dialect : nullptr;
    }

private:
    void mistake(int line, const QString& text) { mistakes_.append({line, text}); }

    void readLine(int number, QByteArray line) {
        if (line.endsWith('\r')) line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) return;
        const qsizetype eq = trimmed.indexOf('=');
        if (eq < 0) {
            mistake(number, QStringLiteral("expected \"key = value\""));
            return;
        }
        const QByteArray key = trimmed.left(eq).trimmed();
        const QByteArray raw = trimmed.mid(eq + 1).trimmed();
        if (key.isEmpty()) {
            mistake(number, QStringLiteral("no key before \"=\""));
            return;
        }
        if (!key.startsWith("reply.")) {
            if (const auto seen = seen_.constFind(key); seen != seen_.cend()) {
                mistake(number, QStringLiteral("\"%1\" given twice (first on line %2)")
                                    .arg(QString::fromUtf8(key))
                                    .arg(*seen));
                return;
            }
            seen_.insert(key, number);
        }
        bool escapesOk = true;
        const QByteArray value = unescape(number, raw, &escapesOk);
        if (!escapesOk) return;
        readKey(number, key, value);
    }

    QByteArray unescape(int number, const QByteArray& raw, bool* ok) {
        QByteArray out;
        out.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            switch (next) {
            case 'r': out += '\r'; ++i; continue;
            case 'n': out += '\n'; ++i; continue;
            case 't': out += '\t'; ++i; continue;
            case 's': out += ' '; ++i; continue;
            case '\\': out += '\\'; ++i; continue;
            case 'x': {
                bool hex = false;
                const int byte = raw.mid(i + 2, 2).toInt(&hex, 16);
                if (hex && i + 3 < raw.size()) {
                    out += static_cast<char>(byte);
                    i += 3;
                    continue;
                }
                break;
            }
            default: break;
            }
            mistake(number, QStringLiteral("\"%1\" is no escape (\\r \\n \\t \\s \\\\ \\xHH)")
                                .arg(QString::fromUtf8(raw.mid(i, next == 'x' ? 4 : 2))));
            *ok = false;
            return {};
        }
        return out;
    }

    void readKey(int number, const QByteArray& key, const QByteArray& value) {
        const QString k = QString::fromUtf8(key);
        if (key == "name") {
            static const QRegularExpression form(QStringLiteral("^[a-z0-9][a-z0-9-]{0,39}$"));
            const QString name = QString::fromUtf8(value);
            if (!form.match(name).hasMatch())
                mistake(number, QStringLiteral("a name is 1 to 40 lower-case letters, digits "
                                               "and '-', beginning with a letter or digit"));
            else if (name == Dialect::NativeName)
                mistake(number, QStringLiteral("\"native\" is the program's own protocol"));
            else
                d_->name_ = name;
        } else if (key == "description") {
            d_->description_ = QString::fromUtf8(value);
        } else if (key == "line") {
            readLineSettings(number, value);
        } else if (key == "ending") {
            d_->ending_ = value;
        } else if (key.startsWith("route.")) {
            const std::optional<SwitchMode> mode = ModeOfKey(key.mid(6));
            if (!mode) {
                unknownKey(number, k);
                return;
            }
            Dialect::Template t;
            if (!readTemplate(number, k, value, true, &t)) return;
            d_->route_[At(*mode)] = t;
            d_->commandForm_[At(*mode)] = commandForm(t);
            routeLine_ = routeLine_ ? routeLine_ : number;
        } else if (key == "batch.begin") {
            d_->batchBegin_ = value;
        } else if (key == "batch.separator") {
            d_->batchSeparator_ = value;
        } else if (key == "batch.end") {
            d_->batchEnd_ = value;
        } else if (key == "batch.max") {
            bool ok = false;
            const int max = value.toInt(&ok);
            if (!ok || max < 1 || max > Dialect::MaxBatch)
                mistake(number, QStringLiteral("batch.max is a number from 1 to %1")
                                    .arg(Dialect::MaxBatch));
            else
                d_->batchMax_ = max;
        } else if (key == "query" || key == "query.each") {
            const bool each = key == "query.each";
            Dialect::Template t;
            if (!readTemplate(number, k, value, false, &t)) return;
            if (each && !hasPiece(t, Dialect::Piece::Kind::Output)) {
                mistake(number, QStringLiteral("query.each needs {out}"));
                return;
            }
            if (!each && hasPiece(t, Dialect::Piece::Kind::Output)) {
                mistake(number, QStringLiteral("query asks for every output: {out} belongs in "
                                               "query.each"));
                return;
            }
            (each ? d_->queryEach_ : d_->query_) = t;
            (each ? queryEachLine_ : queryLine_) = number;
        } else if (key.startsWith("reply.")) {
            readPattern(number, key, value);
        } else {
            unknownKey(number, k);
        }
    }

    void unknownKey(int number, const QString& key) {
        mistake(number, QStringLiteral("unknown key \"%1\"").arg(key));
    }

    void readLineSettings(int number, const QByteArray& value) {
        static const QRegularExpression form(QStringLiteral("^(\\d+) ([78])([NEO])([12])$"));
        const QRegularExpressionMatch m = form.match(QString::fromUtf8(value));
        static const QList<int> speeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
        const int baud = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (!m.hasMatch() || !speeds.contains(baud)) {
            mistake(number, QStringLiteral("line is a speed (1200 to 115200) and a framing such as "
                                           "\"9600 8N1\""));
            return;
        }
        d_->line_ = {baud, m.captured(2).toInt(), m.captured(3).at(0).toLatin1(),
                     m.captured(4).toInt()};
    }

    static bool hasPiece(const Dialect::Template& t, Dialect::Piece::Kind kind) {
        return std::any_of(t.begin(), t.end(),
                           [kind](const Dialect::Piece& p) { return p.kind == kind; });
    }

    bool readTemplate(int number, const QString& key, const QByteArray& value, bool route,
                      Dialect::Template* t) {
        if (value.isEmpty()) {
            mistake(number, QStringLiteral("%1 is empty").arg(key));
            return false;
        }
        qsizetype i = 0;
        QByteArray literal;
        while (i < value.size()) {
            const char c = value[i];
            const char next = i + 1 < value.size() ? value[i + 1] : '\0';
            // "{{" and "}}" are the braces themselves, which some families frame commands in.
            if ((c == '{' || c == '}') && next == c) {
                literal += c;
                i += 2;
                continue;
            }
            if (c == '}') {
                mistake(number, QStringLiteral("\"}\" without \"{\" (\"}}\" writes a brace)"));
                return false;
            }
            if (c != '{') {
                literal += c;
                ++i;
                continue;
            }
            const qsizetype close = value.indexOf('}', i);
            if (close < 0) {
                mistake(number, QStringLiteral("\"{\" without \"}\""));
                return false;
            }
            const QByteArray inner = value.mid(i + 1, close - i - 1);
            static const QRegularExpression form(QStringLiteral("^(in|out)(?::([1-9]))?$"));
            const QRegularExpressionMatch m = form.match(QString::fromUtf8(inner));
            const bool input = m.hasMatch() && m.captured(1) == QLatin1String("in");
            if (!m.hasMatch() || (!route && input)) {
                mistake(number, QStringLiteral("\"{%1}\" is no placeholder of %2 (%3)")
                                    .arg(QString::fromUtf8(inner), key,
                                         route ? QStringLiteral("{in} {out} {in:N} {out:N}")
                                               : QStringLiteral("{out} {out:N}")));
                return false;
            }
            if (!literal.isEmpty()) t->append({Dialect::Piece::Kind::Literal, literal, 0});
            literal.clear();
            t->append({input ? Dialect::Piece::Kind::Input : Dialect::Piece::Kind::Output, {},
                       m.captured(2).isEmpty() ? 0 : m.captured(2).toInt()});
            i = close + 1;
        }
        if (!literal.isEmpty()) t->append({Dialect::Piece::Kind::Literal, literal, 0});
        if (route && (!hasPiece(*t, Dialect::Piece::Kind::Input) ||
                      !hasPiece(*t, Dialect::Piece::Kind::Output))) {
            mistake(number, QStringLiteral("%1 needs {in} and {out}").arg(key));
            return false;
        }
        return true;
    }

    // A route template read back: the same bytes with the ports as numbers.
    // A port the template writes twice (one command per level) must read the same both times.
    // Unanchored: the commands of a batch are read one after another.
    static QRegularExpression commandForm(const Dialect::Template& t) {
        QString regex;
        bool inSeen = false;
        bool outSeen = false;
        for (const Dialect::Piece& p : t) {
            if (p.kind == Dialect::Piece::Kind::Literal) {
                regex += QRegularExpression::escape(Chars(p.literal));
                continue;
            }
            const bool input = p.kind == Dialect::Piece::Kind::Input;
            bool& seen = input ? inSeen : outSeen;
            const QString name = input ? QStringLiteral("in") : QStringLiteral("out");
            regex += seen ? QStringLiteral("\\k<%1>").arg(name)
                          : QStringLiteral("(?<%1>\\d+)").arg(name);
            seen = true;
        }
        return QRegularExpression(regex);
    }

    void readPattern(int number, const QByteArray& key, const QByteArray& value) {
        using Kind = Dialect::Reading::Kind;
        const QByteArray what = key.mid(6);
        Dialect::Pattern pattern;
        QStringList allowed;
        QStringList needed;
        if (what == "error" || what == "ignore") {
            pattern.kind = what == "error" ? Kind::Error : Kind::Ignored;
            allowed = {QStringLiteral("any")};
        } else if (what.startsWith("list.")) {
            const std::optional<SwitchMode> mode = ModeOfKey(what.mid(5));
            if (!mode) return unknownKey(number, QString::fromUtf8(key));
            pattern.kind = Kind::List;
            pattern.mode = *mode;
            allowed = needed = {QStringLiteral("list")};
            allowed << QStringLiteral("any");
        } else if (const std::optional<SwitchMode> mode = ModeOfKey(what)) {
            pattern.kind = Kind::Route;
            pattern.mode = *mode;
            allowed = needed = {QStringLiteral("out"), QStringLiteral("in")};
            allowed << QStringLiteral("any");
        } else {
            return unknownKey(number, QString::fromUtf8(key));
        }
        if (value.isEmpty()) {
            mistake(number, QStringLiteral("%1 is empty").arg(QString::fromUtf8(key)));
            return;
        }
        QString regex = QStringLiteral("^");
        QStringList used;
        qsizetype i = 0;
        const QString text = Chars(value);
        QString literal;
        const auto flush = [&] {
            // A blank matches one or more blanks: the columns of a reply vary between models.
            bool blank = false;
            for (const QChar c : literal) {
                if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                    if (!blank) regex += QStringLiteral("[ \\t]+");
                    blank = true;
                    continue;
                }
                blank = false;
                regex += QRegularExpression::escape(QString(c));
            }
            literal.clear();
        };
        while (i < text.size()) {
            const QChar c = text[i];
            const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
            if ((c == QLatin1Char('{') || c == QLatin1Char('}')) && next == c) {
                literal += c;
                i += 2;
                continue;
            }
            if (c == QLatin1Char('}')) {
                mistake(number, QStringLiteral("\"}\" without \"{\" (\"}}\" reads a brace)"));
                return;
            }
            if (c != QLatin1Char('{')) {
                literal += c;
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(QLatin1Char('}'), i);
            if (close < 0) {
                mistake(number, QStringLiteral("\"{\" without \"}\""));
                return;
            }
            const QString name = text.mid(i + 1, close - i - 1);
            if (!allowed.contains(name)) {
                mistake(number, QStringLiteral("\"{%1}\" is no placeholder of %2 (%3)")
                                    .arg(name, QString::fromUtf8(key),
                                         "{" + allowed.join(QStringLiteral("} {")) + "}"));
                return;
            }
            if (name != QLatin1String("any") && used.contains(name)) {
                mistake(number, QStringLiteral("{%1} given twice").arg(name));
                return;
            }
            used << name;
            flush();
            if (name == QLatin1String("any"))
                regex += QStringLiteral(".*?");
            else if (name == QLatin1String("list"))
                // A letter before a number is how some families mark a muted or locked output:
                // the input is still the number.
                regex += QStringLiteral("(?<list>[A-Za-z]?\\d+(?:[ \\t,]+[A-Za-z]?\\d+)*)");
            else
                regex += QStringLiteral("(?<%1>\\d+)").arg(name);
            i = close + 1;
        }
        flush();
        for (const QString& n : std::as_const(needed))
            if (!used.contains(n)) {
                mistake(number, QStringLiteral("%1 needs {%2}").arg(QString::fromUtf8(key), n));
                return;
            }
        pattern.regex = QRegularExpression(regex + QStringLiteral("$"));
        d_->patterns_.append(pattern);
    }

    void finish() {
        if (d_->name_.isEmpty() && !seen_.contains("name"))
            mistake(0, QStringLiteral("the file names no dialect (name = ...)"));
        const bool switches = std::any_of(d_->route_.begin(), d_->route_.end(),
                                          [](const Dialect::Template& t) { return !t.isEmpty(); });
        if (!switches && !seen_.contains("route.all") && !seen_.contains("route.video") &&
            !seen_.contains("route.audio") && !seen_.contains("route.vga"))
            mistake(0, QStringLiteral("the file has no route.all, route.video, route.audio or "
                                      "route.vga line: nothing could be switched"));
        if (queryLine_ && queryEachLine_)
            mistake(std::max(queryLine_, queryEachLine_),
                    QStringLiteral("query and query.each both given: one of them"));
    }

    QList<DialectMistake>& mistakes_;
    Dialect* d_ = nullptr;
    QHash<QByteArray, int> seen_; // key -> line
    int routeLine_ = 0;
    int queryLine_ = 0;
    int queryEachLine_ = 0;
};

std::shared_ptr<const Dialect> Dialect::Parse(const QByteArray& text,
                                              QList<DialectMistake>* mistakes) {
    QList<DialectMistake> found;
    DialectReader reader(found);
    std::shared_ptr<Dialect> dialect = reader.read(text);
    if (mistakes) *mistakes = found;
    return dialect;
}

} // namespace ostrel
