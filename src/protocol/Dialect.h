#pragma once

#include "SwitchMode.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

// The serial line a family of matrices expects.
struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N'; // N, E or O
    int stopBits = 1;
    QString text() const;
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// A mistake in a dialect file: the line it is on (0: the file as a whole) and what is wrong.
struct DialectMistake {
    int line = 0;
    QString text;
    QString toString() const;
};

// How one family of matrices is spoken to: how a route is written in each switching mode, how
// several routes share a command, how the routing is asked for and how each reply line is read.
// The program's own protocol is the dialect "native", which the routing core speaks itself (the
// identifier, the model, the binary port lists); every other dialect is a small text file, the
// built-in ones among them, read by one reader so that a user's file is no second-class citizen.
class Dialect {
public:
    using Route = std::pair<int, int>; // output, input

    // What a reply line says.
    struct Reading {
        enum class Kind {
            Route,      // output `output` takes input `input` in `mode`
            List,       // `inputs[k]` is the input of output k + 1, in `mode`
            Error,      // the matrix refused something
            Ignored,    // a line that carries nothing to read
            Unreadable, // no pattern matches
        };
        Kind kind = Kind::Unreadable;
        SwitchMode mode = SwitchMode::All;
        int output = 0;
        int input = 0;
        QList<int> inputs;
    };

    static constexpr int MaxBatch = 256;
    static inline const QString NativeName = QStringLiteral("native");

    // The program's own protocol.
    static std::shared_ptr<const Dialect> Native();
    // A dialect file's text; null, with every mistake, when it has any.
    static std::shared_ptr<const Dialect> Parse(const QByteArray& text,
                                                QList<DialectMistake>* mistakes);
    // The built-in dialects' names, "native" first.
    static QStringList BuiltInNames();
    // A built-in dialect by name, or null.
    static std::shared_ptr<const Dialect> BuiltIn(const QString& name);
    // A name of a built-in dialect, or the path of a dialect file (anything with a "/" or ending
    // in ".dialect"); null with the reason (every mistake with its line) when it cannot be used.
    static std::shared_ptr<const Dialect> Load(const QString& nameOrPath, QString* error);
    // Whether `text` names a file rather than a built-in dialect.
    static bool IsPath(const QString& text);

    // A command as an operator types it for such a matrix: the escapes of the file format
    // (\r \n \t \s \\ \xHH) become their bytes; anything else stays as typed.
    static QByteArray Unescape(const QByteArray& text);

    bool isNative() const { return native_; }
    QString name() const { return name_; }
    QString description() const { return description_; }
    LineSettings line() const { return line_; }
    QByteArray ending() const { return ending_; }

    bool canSwitch(SwitchMode mode) const;
    // The commands that switch `routes` in `mode`, endings included, in order; empty when the
    // mode has no form in this dialect. Not for the native dialect.
    QList<QByteArray> switchCommands(const QList<Route>& routes, SwitchMode mode) const;
    bool canQuery() const { return !query_.empty() || !queryEach_.empty(); }
    // The commands that ask for the routing of `outputs` outputs; empty without a query.
    QList<QByteArray> queryCommands(int outputs) const;
    // One reply line, its ending removed.
    Reading read(const QByteArray& line) const;
    // A command as this dialect writes it (one route, or a batch of one mode), read back: what
    // a typed command or a workstation's request switches. Empty when it is none.
    std::optional<std::pair<SwitchMode, QList<Route>>> readCommand(const QByteArray& command) const;

    // A segment of a command template: literal bytes, or a port written in decimal.
    struct Piece {
        enum class Kind { Literal, Input, Output };
        Kind kind = Kind::Literal;
        QByteArray literal;
        int width = 0; // pad with zeros to this many digits
    };
    using Template = QList<Piece>;

private:
    struct Pattern {
        QRegularExpression regex;
        Reading::Kind kind = Reading::Kind::Unreadable;
        SwitchMode mode = SwitchMode::All;
    };
    friend class DialectReader;

    QByteArray write(const Template& t, int output, int input) const;

    bool native_ = false;
    QString name_;
    QString description_;
    LineSettings line_;
    QByteArray ending_ = "\r";
    std::array<Template, 4> route_{}; // by SwitchMode
    std::array<QRegularExpression, 4> commandForm_{}; // route_ read back, by SwitchMode
    QByteArray batchBegin_;
    QByteArray batchSeparator_;
    QByteArray batchEnd_;
    int batchMax_ = 1;
    Template query_;
    Template queryEach_;
    QList<Pattern> patterns_;
};

} // namespace ostrel
