/*
 * Emulates matrix switchers that speak one of four control dialects, each a subclass of
 * DialectMatrix that keeps a video table and an audio table giving the input routed to each
 * output. Incoming bytes go to feed, which buffers them and asks the dialect's complete() whether
 * a whole command has arrived. complete() may also discard bytes that cannot start a command. Each
 * finished command goes to the dialect's execute(), which parses it, changes the tables through
 * route() and returns the reply bytes. Create picks the dialect by the names Names lists, and
 * frontPanelChange imitates a switch made by hand on the unit.
 */
#include "DialectMatrix.h"

#include <QRegularExpression>

namespace vmatrix {

namespace {
// feed keeps only the newest 1024 bytes, so a stream that never finishes a command cannot grow the
// buffer without end.
constexpr qsizetype BufferLimit = 1024;
const QByteArray CrLf = "\r\n";

// At least `width` digits, as the families' answers write port numbers.
QByteArray padded(int value, int width = 2) {
    // rightJustified does not truncate here, so padded(7) is "07", padded(7, 3) is "007" and
    // padded(123) stays "123".
    return QByteArray::number(value).rightJustified(width, '0');
}

// Turns bytes outside printable ASCII into "$" and two upper-case hex digits for the log, so a
// trailing CR shows as "$0D".
QString printable(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            out += QChar(u);
        else
            out += QString("$%1").arg(u, 2, 16, QChar('0')).toUpper();
    }
    return out;
}

// The pattern is anchored at both ends, so the whole body must match. Matching ignores case, and
// Latin-1 maps each byte to one character.
QRegularExpressionMatch whole(const QString& pattern, const QByteArray& text) {
    const QRegularExpression re("^(?:" + pattern + ")$", QRegularExpression::CaseInsensitiveOption);
    return re.match(QString::fromLatin1(text));
}

// toInt gives 0 when the group is empty or did not take part in the match.
int number(const QRegularExpressionMatch& m, int group) {
    return m.captured(group).toInt();
}

// Removes blanks and line ends from the front: they separate commands and mean nothing alone.
void dropLeadingBlanks(QByteArray& buffer) {
    qsizetype n = 0;
    // Counting first and removing once trims the whole run of blanks in one step.
    while (n < buffer.size() && (buffer[n] == '\r' || buffer[n] == '\n' || buffer[n] == ' '))
        ++n;
    buffer.remove(0, n);
}

// Extron SIS. Ties end in their level character ("!" both, "%" video, "&" RGB, "$" audio);
// commands that begin with Esc end with CR. Answers end with CR LF.
class ExtronSis : public DialectMatrix {
public:
    explicit ExtronSis(Dimensions dims) : DialectMatrix("extron-sis", dims) {}

protected:
    // Esc commands must end in CR. Any other text is complete at its first level character, CR or
    // LF, so a "!" inside an Esc command never ends it early.
    bool complete(QByteArray& buffer) const override {
        dropLeadingBlanks(buffer);
        if (buffer.isEmpty()) return false;
        const char last = buffer.back();
        if (buffer.front() == '\x1b') return last == '\r';
        // A plain line such as "1*2" followed by CR counts as complete, and execute then answers
        // it with E10 because it has no level character.
        return QByteArray("!%$&\r\n").contains(last);
    }

    QByteArray execute(const QByteArray& command) override {
        // The Esc and the closing CR are cut off before the body is parsed.
        if (command.front() == '\x1b') return escapeCommand(command.mid(1).chopped(1));
        const char level = command.back();
        const QByteArray body = command.chopped(1);
        if (level == '\r' || level == '\n') return error(10, command);
        // The input comes first here. "3*5!" ties input 3 to output 5 on all levels and answers
        // "Out05 In03 All" with CR LF.
        if (const auto m = whole("(\\d{1,3})\\*(\\d{1,3})", body); m.hasMatch()) {
            const int input = number(m, 1);
            const int output = number(m, 2);
            if (const int e = tieError(output, input)) return error(e, command);
            tie(output, input, level);
            return "Out" + padded(output) + " In" + padded(input) + ' ' + levelName(level) + CrLf;
        }
        // "3%" with no output ties input 3 to every output and answers "In03 Vid".
        if (const auto m = whole("(\\d{1,3})\\*", body); m.hasMatch()) {
            const int input = number(m, 1);
            if (!inputInRange(input, true)) return error(1, command);
            log([&] { return QString("tie input %1 to every output").arg(input); });
            for (int o = 1; o <= dimensions().outputs; ++o)
                tie(o, input, level);
            return "In" + padded(input) + ' ' + levelName(level) + CrLf;
        }
        // A bare number reads one output's tie. "$" reads the audio table and "%" or "&" the video
        // table. "5!" is not a read, so it falls through to E10.
        if (const auto m = whole("(\\d{1,3})", body); m.hasMatch() && level != '!') {
            const int output = number(m, 1);
            if (!outputInRange(output)) return error(12, command);
            log([&] { return QString("read tie of output %1").arg(output); });
            return padded(level == '$' ? audio(output) : video(output)) + CrLf;
        }
        return error(10, command);
    }

    QByteArray panelAnnouncement() const override { return "Qik" + CrLf; }

private:
    static QByteArray levelName(char level) {
        // Any level character other than "!", "$" or "&" is named "Vid".
        return level == '!' ? "All" : level == '$' ? "Aud" : level == '&' ? "RGB" : "Vid";
    }

    // 0, or the error the switcher answers for this tie.
    int tieError(int output, int input) const {
        // The input is checked first, so a tie where both ports are wrong answers E01, not E12.
        if (!inputInRange(input, true)) return 1;
        if (!outputInRange(output)) return 12;
        return 0;
    }

    void tie(int output, int input, char level) {
        log([&] {
            return QString("tie input %1 to output %2 (%3)")
                .arg(input)
                .arg(output)
                .arg(QString::fromLatin1(levelName(level)));
        });
        // "%" and "&" both change only the video table, "$" only the audio table, and "!" changes
        // both.
        route(output, input, level != '$', level == '!' || level == '$');
    }

    QByteArray error(int code, const QByteArray& command) const {
        log([&] {
            return QString("E%1 for %2").arg(code, 2, 10, QChar('0')).arg(printable(command));
        });
        // Code 1 gives "E01" with CR LF.
        return 'E' + padded(code) + CrLf;
    }

    QByteArray escapeCommand(const QByteArray& body) {
        // The original framing is rebuilt only so the log shows the command as it arrived.
        const QByteArray framed = "\x1b" + body + "\r";
        // "+Q1*2!3*4%" holds two ties. Each tie is written input*output and ends in its own level
        // character.
        if (const auto m = whole("\\+Q((?:\\d{1,3}\\*\\d{1,3}[!%$&])+)", body); m.hasMatch()) {
            // All ties at once: none is made when any of them is wrong.
            static const QRegularExpression tieForm("(\\d{1,3})\\*(\\d{1,3})([!%$&])");
            struct Tie {
                int output, input;
                char level;
            };
            std::vector<Tie> ties;
            // Each tie is checked as it is parsed, and the first wrong one returns its error
            // before any route(), so both tables stay unchanged.
            for (auto it = tieForm.globalMatch(m.captured(1)); it.hasNext();) {
                const auto t = it.next();
                // Group 2 is the output and group 1 the input, matching the input*output order of
                // the text.
                ties.push_back({number(t, 2), number(t, 1), t.captured(3).at(0).toLatin1()});
                if (const int e = tieError(ties.back().output, ties.back().input))
                    return error(e, framed);
            }
            log([&] { return QString("quick multiple tie, %1 ties").arg(ties.size()); });
            for (const Tie& t : ties)
                tie(t.output, t.input, t.level);
            return "Qik" + CrLf;
        }
        // "0*1*1VC" views video ties for 16 outputs starting at output 1. Outputs past the matrix
        // show "--", so on 8 outputs the reply has eight numbers, then eight "--", then " Vid".
        if (const auto m = whole("(\\d{1,2})\\*(\\d{1,3})\\*([12])VC", body); m.hasMatch()) {
            // Only the current configuration (preset 0) is kept here.
            if (number(m, 1) != 0) return error(11, framed);
            const int first = number(m, 2);
            if (!outputInRange(first)) return error(12, framed);
            // Level 2 is audio. Any other value the pattern allows, which is only 1, is video.
            const bool audioLevel = number(m, 3) == 2;
            log([&] { return QString("view %1 ties").arg(audioLevel ? "audio" : "video"); });
            QByteArray reply;
            for (int o = first; o < first + 16; ++o) {
                if (o > first) reply += ' ';
                reply +=
                    !outputInRange(o) ? QByteArray("--") : padded(audioLevel ? audio(o) : video(o));
            }
            return reply + (audioLevel ? " Aud" : " Vid") + CrLf;
        }
        return error(10, framed);
    }
};

// Kramer Protocol 3000. A command string starts with "#" and ends with CR; commands chained
// with "|" run in turn when the CR arrives, each answered with "~01@" and a line ending CR LF.
class KramerP3000 : public DialectMatrix {
public:
    explicit KramerP3000(Dimensions dims) : DialectMatrix("kramer-p3000", dims) {}

protected:
    bool complete(QByteArray& buffer) const override {
        const qsizetype start = buffer.indexOf('#');
        // With no "#" in the buffer everything is dropped. A later "#" stays inside the current
        // command.
        buffer.remove(0, start < 0 ? buffer.size() : start); // nothing before "#" is a command
        return !buffer.isEmpty() && buffer.back() == '\r';
    }

    QByteArray execute(const QByteArray& command) override {
        // The "#" and the closing CR are cut off. LFs are removed anywhere in the body, so stray
        // line ends do not break the parsing.
        QByteArray body = command.mid(1).chopped(1);
        body.replace("\n", "");
        // An address such as "01@" is compared numerically, so "01" and "1" both match. Commands
        // for any other machine get an empty reply, so nothing is sent back.
        if (const auto m = whole("(\\d+)@(.*)", body); m.hasMatch()) {
            if (number(m, 1) != MachineNumber) {
                log([&] { return QString("passed over (for machine %1)").arg(number(m, 1)); });
                return {};
            }
            body = m.captured(2).toLatin1();
        }
        // "#" followed by CR alone is a handshake and answers "~01@ OK".
        if (body.trimmed().isEmpty()) return prefix() + " OK" + CrLf;
        QByteArray reply;
        // Parts run in order and their replies are concatenated. A failing part does not stop the
        // parts after it.
        for (const QByteArray& part : body.split('|'))
            reply += run(part.trimmed());
        return reply;
    }

private:
    static constexpr int MachineNumber = 1;

    static QByteArray prefix() { return "~" + padded(MachineNumber) + "@"; }

    QByteArray fail(const QByteArray& name, int code) const {
        log([&] { return QString("%1: ERR %2").arg(QString::fromLatin1(name)).arg(code); });
        // fail("ROUTE", 3) gives "~01@ROUTE ERR 003" with CR LF. Code 1 means a malformed
        // parameter list, 2 an unknown command and 3 a value out of range.
        return prefix() + name + " ERR " + padded(code, 3) + CrLf;
    }

    QByteArray run(const QByteArray& command) {
        // With no blank, left(-1) takes the whole command as the name and the parameters stay
        // empty.
        const qsizetype blank = command.indexOf(' ');
        const QByteArray name = command.left(blank).toUpper();
        const QByteArray params = blank < 0 ? QByteArray() : command.mid(blank + 1).trimmed();
        if (name == "ROUTE") {
            // The parameters are layer,output,input, where layer 1 is video and layer 2 audio.
            // "ROUTE 1,*,3" sets every output's video to input 3 and echoes "~01@ROUTE 1,*,3".
            const auto m = whole("(\\d+),(\\d+|\\*),(\\d+)", params);
            if (!m.hasMatch()) return fail(name, 1);
            const int layer = number(m, 1);
            const bool all = m.captured(2) == "*";
            const int output = all ? 0 : number(m, 2);
            const int input = number(m, 3);
            if ((layer != 1 && layer != 2) || (!all && !outputInRange(output)) ||
                !inputInRange(input, true))
                return fail(name, 3);
            log([&] {
                return QString("layer %1: input %2 to %3")
                    .arg(layer)
                    .arg(input)
                    .arg(all ? QString("every output") : QString("output %1").arg(output));
            });
            // The loop covers just the named output, or outputs 1 to the last for "*".
            for (int o = all ? 1 : output; o <= (all ? dimensions().outputs : output); ++o)
                route(o, input, layer == 1, layer == 2);
            return prefix() + "ROUTE " + QByteArray::number(layer) + ',' +
                   (all ? QByteArray("*") : QByteArray::number(output)) + ',' +
                   QByteArray::number(input) + CrLf;
        }
        if (name == "ROUTE?") {
            const auto m = whole("(\\d+),(\\d+|\\*)", params);
            if (!m.hasMatch()) return fail("ROUTE", 1);
            const int layer = number(m, 1);
            const bool all = m.captured(2) == "*";
            const int output = all ? 0 : number(m, 2);
            if ((layer != 1 && layer != 2) || (!all && !outputInRange(output)))
                return fail("ROUTE", 3);
            log([&] { return QString("routing of layer %1").arg(layer); });
            QByteArray reply;
            // The reply has one ROUTE line per output queried, reading the table of the chosen
            // layer.
            for (int o = all ? 1 : output; o <= (all ? dimensions().outputs : output); ++o)
                reply += prefix() + "ROUTE " + QByteArray::number(layer) + ',' +
                         QByteArray::number(o) + ',' +
                         QByteArray::number(layer == 1 ? video(o) : audio(o)) + CrLf;
            return reply;
        }
        return fail(name.isEmpty() ? QByteArray("?") : name, 2);
    }
};

// Lightware LW2. Commands in curly brackets, answers in round brackets ending CR LF.
class LightwareLw2 : public DialectMatrix {
public:
    explicit LightwareLw2(Dimensions dims) : DialectMatrix("lightware-lw2", dims) {}

protected:
    bool complete(QByteArray& buffer) const override {
        const qsizetype start = buffer.indexOf('{');
        // With no "{" the whole buffer is dropped. Completion is judged only by a trailing "}".
        buffer.remove(0, start < 0 ? buffer.size() : start); // nothing outside brackets counts
        return !buffer.isEmpty() && buffer.back() == '}';
    }

    QByteArray execute(const QByteArray& command) override {
        // Upper-casing lets "{2@3 a}" match the layer "A".
        const QByteArray body = command.mid(1).chopped(1).trimmed().toUpper();
        // The input comes before "@" and the output after, so "{2@3}" sends input 2 to output 3.
        if (const auto m = whole("(\\d{1,3})@(\\d{1,3})(?:\\s+(AV|A|V))?", body); m.hasMatch()) {
            const int input = number(m, 1);
            const int output = number(m, 2);
            if (!inputInRange(input, true)) return error(1);
            if (!outputInRange(output)) return error(2);
            const QString layer = m.captured(3);
            // Without a layer every layer changes, as the legacy form did.
            const bool video = layer != "A";
            // "V" leaves the audio table alone and "A" the video table. "AV" or no layer changes
            // both.
            const bool audio = layer != "V";
            log([&] { return QString("switch input %1 to output %2").arg(input).arg(output); });
            route(output, input, video, audio);
            // The layer is echoed only when one was given, for example "(O03 I02 A)".
            return "(O" + padded(output) + " I" + padded(input) +
                   (layer.isEmpty() ? QByteArray() : ' ' + layer.toLatin1()) + ")" + CrLf;
        }
        if (const auto m = whole("(\\d{1,3})@O", body); m.hasMatch()) {
            const int input = number(m, 1);
            if (!inputInRange(input, true)) return error(1);
            log([&] { return QString("switch input %1 to every output").arg(input); });
            for (int o = 1; o <= dimensions().outputs; ++o)
                route(o, input, true, true);
            return "(I" + padded(input) + " ALL)" + CrLf;
        }
        // "{?5}" reports only the video table.
        if (const auto m = whole("\\?(\\d{1,3})", body); m.hasMatch()) {
            const int output = number(m, 1);
            if (!outputInRange(output)) return error(2);
            return "(O" + padded(output) + " I" + padded(video(output)) + ")" + CrLf;
        }
        if (const auto m = whole("VC(?:\\s+(AV|A|V))?", body); m.hasMatch()) {
            const QString layer = m.captured(1);
            log([&] { return QString("view connections %1").arg(layer); });
            // With no layer the video ties are listed under "ALL". "AV" gives the audio line
            // followed by the video line.
            if (layer.isEmpty()) return connections("ALL", false);
            if (layer == "V") return connections("ALLV", false);
            if (layer == "A") return connections("ALLA", true);
            return connections("ALLA", true) + connections("ALLV", false);
        }
        log([&] { return QString("not understood: %1").arg(printable(command)); });
        return error(3);
    }

private:
    QByteArray connections(const QByteArray& head, bool audioLayer) const {
        QByteArray reply = "(" + head;
        // Each output's input is written in order, two digits at least, after the heading.
        for (int o = 1; o <= dimensions().outputs; ++o)
            reply += ' ' + padded(audioLayer ? audio(o) : video(o));
        return reply + ")" + CrLf;
    }

    QByteArray error(int code) const {
        log([&] { return QString("ERR%1").arg(code, 2, 10, QChar('0')); });
        return "(ERR" + padded(code) + ")" + CrLf;
    }
};

// The ASCII commands of the inexpensive Techly IDATA HDMI matrices: lower-case words
// separated by blanks, ending in "!". Video and audio switch together. The manual names no
// error replies, so what is not understood, or names a port the matrix lacks, goes unanswered.
class TechlyHdmi : public DialectMatrix {
public:
    explicit TechlyHdmi(Dimensions dims) : DialectMatrix("techly-hdmi", dims) {}

protected:
    bool complete(QByteArray& buffer) const override {
        dropLeadingBlanks(buffer);
        // Nothing is complete until a "!" arrives. Leading blanks and line ends left over from
        // earlier commands are dropped first.
        return !buffer.isEmpty() && buffer.back() == '!';
    }

    QByteArray execute(const QByteArray& command) override {
        // simplified() collapses runs of blanks and trims the ends, so "s  3   av 2" still
        // matches.
        const QByteArray body = command.chopped(1).simplified();
        if (const auto m = whole("s (\\d{1,3}) av (\\d{1,3})", body); m.hasMatch()) {
            const int input = number(m, 1);
            const int output = number(m, 2);
            // A port the matrix lacks gets an empty reply, the same as a command not understood.
            if (!inputInRange(input, false) || !outputInRange(output)) return ignored(command);
            log([&] { return QString("switch input %1 to output %2").arg(input).arg(output); });
            route(output, input, true, true);
            return state(output);
        }
        if (const auto m = whole("s (\\d{1,3}) all", body); m.hasMatch()) {
            const int input = number(m, 1);
            if (!inputInRange(input, false)) return ignored(command);
            for (int o = 1; o <= dimensions().outputs; ++o)
                route(o, input, true, true);
            return QByteArray::number(input) + " to all" + CrLf;
        }
        if (const auto m = whole("r out (\\d{1,3})", body); m.hasMatch()) {
            const int output = number(m, 1);
            if (!outputInRange(output)) return ignored(command);
            return state(output);
        }
        if (whole("r all out", body).hasMatch()) {
            QByteArray reply;
            for (int o = 1; o <= dimensions().outputs; ++o)
                reply += state(o);
            return reply;
        }
        if (whole("s ptp", body).hasMatch()) {
            for (int o = 1; o <= dimensions().outputs; ++o)
                route(o, (o - 1) % dimensions().inputs + 1, true, true);
            return "ptp" + CrLf;
        }
        return ignored(command);
    }

private:
    QByteArray state(int output) const {
        // Only the video table is reported, for example "AV 3 -> 2" with CR LF.
        return "AV " + QByteArray::number(video(output)) + " -> " + QByteArray::number(output) +
               CrLf;
    }

    QByteArray ignored(const QByteArray& command) const {
        log([&] { return QString("not carried out: %1").arg(printable(command)); });
        return {};
    }
};

} // namespace

QStringList DialectMatrix::Names() {
    return {"extron-sis", "kramer-p3000", "lightware-lw2", "techly-hdmi"};
}

// An unknown name yields nullptr, which the caller has to check.
std::unique_ptr<DialectMatrix> DialectMatrix::Create(const QString& name, Dimensions dims) {
    if (name == "extron-sis") return std::make_unique<ExtronSis>(dims);
    if (name == "kramer-p3000") return std::make_unique<KramerP3000>(dims);
    if (name == "lightware-lw2") return std::make_unique<LightwareLw2>(dims);
    if (name == "techly-hdmi") return std::make_unique<TechlyHdmi>(dims);
    return nullptr;
}

DialectMatrix::DialectMatrix(QString name, Dimensions dims) : name_(std::move(name)), dims_(dims) {
    // Both tables start with output o on input ((o - 1) mod inputs) + 1. With 4 inputs and 8
    // outputs that is 1, 2, 3, 4, 1, 2, 3, 4. Both tables are indexed by output minus one.
    for (int o = 1; o <= dims_.outputs; ++o) {
        video_.push_back((o - 1) % dims_.inputs + 1);
        audio_.push_back((o - 1) % dims_.inputs + 1);
    }
}

QByteArray DialectMatrix::feed(const QByteArray& bytes, qint64 atMs) {
    QByteArray reply;
    // Bytes are taken one at a time, so one chunk can finish several commands, and their replies
    // are joined in order.
    for (const char c : bytes) {
        buffer_.append(c);
        if (buffer_.size() > BufferLimit) buffer_.remove(0, buffer_.size() - BufferLimit);
        if (!complete(buffer_)) continue;
        // The command is copied and the buffer cleared before execute, so bytes that follow start
        // a new command.
        const QByteArray command = buffer_;
        buffer_.clear();
        // With dropWithinMs_ at 50, a command at 1030 ms after one at 1000 ms is dropped.
        const bool drop =
            dropWithinMs_ > 0 && lastCommandAt_ && atMs - *lastCommandAt_ < dropWithinMs_;
        // The time is recorded even for dropped commands, so commands arriving every 30 ms are all
        // dropped after the first.
        lastCommandAt_ = atMs;
        if (drop) {
            log([&] {
                return QString("dropped (within %1 ms of the previous command): %2")
                    .arg(dropWithinMs_)
                    .arg(printable(command));
            });
            continue;
        }
        reply += execute(command);
    }
    return reply;
}

QByteArray DialectMatrix::frontPanelChange(int* output) {
    const int o = nextPanelOutput_;
    // The panel output cycles from 1 up to the last output, and on 8 outputs the one after 8 is 1.
    nextPanelOutput_ = o % dims_.outputs + 1;
    // The new input is one past the output's current video input, wrapping, so on 4 inputs an
    // output on input 4 moves to input 1.
    const int input = video(o) % dims_.inputs + 1;
    log([&] { return QString("front panel: input %1 to output %2").arg(input).arg(o); });
    route(o, input, true, true);
    if (output) *output = o;
    return panelAnnouncement();
}

void DialectMatrix::route(int output, int input, bool video, bool audio) {
    // Callers check the output is in range before calling, and this method does not check it.
    const auto o = static_cast<std::size_t>(output - 1);
    if (video) video_[o] = input;
    if (audio) audio_[o] = input;
}

void DialectMatrix::log(const std::function<QString()>& line) const {
    // The line is built only when a sink is set, so the formatting costs nothing without one.
    if (log_) log_(line());
}

} // namespace vmatrix
