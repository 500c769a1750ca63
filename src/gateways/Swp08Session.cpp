#include "Swp08Session.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr char InterrogateCommand = 0x01;
constexpr char ConnectCommand = 0x02;
constexpr char TallyCommand = 0x03;
constexpr char ProtectInterrogateCommand = 0x0A;
constexpr char ProtectTallyCommand = 0x0B;
constexpr char ProtectConnectCommand = 0x0C;
constexpr char ProtectDisconnectCommand = 0x0E;
constexpr char TallyDumpCommand = 0x15;
constexpr char ByteDumpCommand = 0x16;
constexpr char WordDumpCommand = 0x17;
constexpr char ImplementationCommand = 0x61;
constexpr char ImplementationAnswer = 0x62;
constexpr char SourceNamesCommand = 0x64;
constexpr char DestinationNamesCommand = 0x66;
constexpr char SourceNamesAnswer = 0x6A;
constexpr char DestinationNamesAnswer = 0x6B;
constexpr char ExtendedInterrogateCommand = char(0x81);
constexpr char ExtendedConnectCommand = char(0x82);
constexpr char ExtendedTallyCommand = char(0x83);

// A dump message carries at most this many tallies.
constexpr int TalliesPerDump = 64;
// Name messages keep their data within this many bytes.
constexpr int NameDataBytes = 128;
constexpr int NameHeaderBytes = 6;
constexpr int NameLengths[] = {4, 8, 12};

int byteAt(const QByteArray& data, qsizetype at) {
    return static_cast<unsigned char>(data[at]);
}

// A port of the short form: the multiplier's three bits over a byte below 128.
std::optional<int> shortPort(int multiplierBits, int low) {
    if (low > 0x7F) return std::nullopt;
    return (multiplierBits & 7) * 128 + low;
}

bool fitsShort(int matrix, int level, int output, int input) {
    return matrix < 16 && level < 16 && output < 1024 && input < 1024;
}

} // namespace

Swp08Matrix::Signal TallySignal(SwitchMode mode) {
    return mode == SwitchMode::AudioOnly ? Swp08Matrix::Signal::Audio : Swp08Matrix::Signal::Video;
}

namespace swp08 {

QByteArray Crosspoint(char command, int matrix, int level, int output, int input) {
    return swp08::Bytes({command, matrix << 4 | level, (output / 128 & 7) << 4 | (input / 128 & 7),
                         output % 128, input % 128});
}

QByteArray ExtendedCrosspoint(char command, int matrix, int level, int output, int input) {
    return swp08::Bytes(
        {command, matrix, level, output >> 8, output & 0xFF, input >> 8, input & 0xFF});
}

QByteArray ProtectMessage(char command, int details, int matrix, int level, int output,
                          int device) {
    return swp08::Bytes({command, details, matrix << 4 | level,
                         (output / 128 & 7) << 4 | (device / 128 & 7), output % 128, device % 128});
}

} // namespace swp08

const QByteArray& Swp08Session::Accepted() {
    static const QByteArray commands = swp08::Bytes(
        {InterrogateCommand, ConnectCommand, ProtectInterrogateCommand, ProtectConnectCommand,
         ProtectDisconnectCommand, TallyDumpCommand, ImplementationCommand, SourceNamesCommand,
         DestinationNamesCommand, ExtendedInterrogateCommand, ExtendedConnectCommand});
    return commands;
}

const QByteArray& Swp08Session::Sent() {
    // 0x04 and 0x84 connected, 0x0D and 0x0F protect connected and disconnected go to every
    // client; the rest answer a request.
    static const QByteArray commands =
        swp08::Bytes({TallyCommand, 0x04, ProtectTallyCommand, 0x0D, 0x0F, ByteDumpCommand,
                      WordDumpCommand, ImplementationAnswer, SourceNamesAnswer,
                      DestinationNamesAnswer, ExtendedTallyCommand, 0x84});
    return commands;
}

Swp08Session::Swp08Session(Swp08Matrix& matrix, int id, QString client, Options options)
    : matrix_(matrix), id_(id), client_(std::move(client)), options_(options) {}

QByteArray Swp08Session::handle(QByteArrayView bytes) {
    QList<Swp08Frame> frames;
    framer_.feed(bytes, frames);
    QByteArray out;
    for (const Swp08Frame& frame : frames) {
        if (!frame.valid) {
            out += swp08::NakBytes();
            continue;
        }
        out += swp08::AckBytes();
        out += message(frame.data);
    }
    return out;
}

QByteArray Swp08Session::message(const QByteArray& data) {
    const qsizetype size = data.size();
    // A command too short for its fields is one this router does not know.
    switch (data[0]) {
    case InterrogateCommand:
    case ConnectCommand: {
        const bool connects = data[0] == ConnectCommand;
        if (size < (connects ? 5 : 4)) return {};
        const int matrixLevel = byteAt(data, 1);
        const int multiplier = byteAt(data, 2);
        const auto output = shortPort(multiplier >> 4, byteAt(data, 3));
        if (!output) return {};
        if (!connects) return interrogate(matrixLevel >> 4, matrixLevel & 15, *output, false);
        const auto input = shortPort(multiplier, byteAt(data, 4));
        if (!input) return {};
        return connect(matrixLevel >> 4, matrixLevel & 15, *output, *input, false);
    }
    case ExtendedInterrogateCommand:
        if (size < 5) return {};
        return interrogate(byteAt(data, 1), byteAt(data, 2), byteAt(data, 3) << 8 | byteAt(data, 4),
                           true);
    case ExtendedConnectCommand:
        if (size < 7) return {};
        return connect(byteAt(data, 1), byteAt(data, 2), byteAt(data, 3) << 8 | byteAt(data, 4),
                       byteAt(data, 5) << 8 | byteAt(data, 6), true);
    case TallyDumpCommand:
        if (size < 2) return {};
        return tallyDump(byteAt(data, 1) >> 4, byteAt(data, 1) & 15);
    case ImplementationCommand:
        return swp08::Frame(swp08::Bytes({ImplementationAnswer, static_cast<int>(Sent().size()),
                                          static_cast<int>(Accepted().size())}) +
                            Sent() + Accepted());
    case SourceNamesCommand:
    case DestinationNamesCommand:
        if (size < 3) return {};
        return names(data[0] == SourceNamesCommand, byteAt(data, 1), byteAt(data, 2));
    case ProtectInterrogateCommand:
    case ProtectConnectCommand:
    case ProtectDisconnectCommand:
        return protect(data[0], data);
    default:
        return {};
    }
}

QByteArray Swp08Session::interrogate(int matrix, int level, int output, bool extended) const {
    if (matrix != 0 || output >= matrix_.outputs()) return {};
    // A level the matrix does not have answers as level 0 does: a client set up for more levels
    // than there are still finishes its start.
    const SwitchMode mode =
        matrix_.levelMode(level).value_or(matrix_.levelMode(0).value_or(SwitchMode::All));
    const auto input = matrix_.source(output, TallySignal(mode));
    // A route the program does not know yet is not guessed; it is announced once known.
    if (!input) return {};
    if (extended || !fitsShort(matrix, level, output, *input))
        return swp08::Frame(
            swp08::ExtendedCrosspoint(ExtendedTallyCommand, matrix, level, output, *input));
    return swp08::Frame(swp08::Crosspoint(TallyCommand, matrix, level, output, *input));
}

QByteArray Swp08Session::connect(int matrix, int level, int output, int input, bool extended) {
    // Only matrix 0 exists; a connect for another is no concern of this router.
    if (matrix != 0) return {};
    held_.append({level, output, input, extended});
    return {};
}

QByteArray Swp08Session::flush() {
    QByteArray out;
    struct Switch {
        Swp08Matrix::Route route;
        SwitchMode mode;
        QList<Connect> connects;
    };
    const auto video = [](SwitchMode mode) {
        return mode == SwitchMode::VideoOnly || mode == SwitchMode::VgaOnly;
    };
    QList<Switch> switches;
    const QList<Connect> held = std::exchange(held_, {});
    for (const Connect& c : held) {
        const auto mode = matrix_.levelMode(c.level);
        if (!mode || c.output >= matrix_.outputs() || c.input >= matrix_.inputs()) {
            out += interrogate(0, c.level, c.output, c.extended);
            continue;
        }
        // The other level of the destination's last switch, with the same source: together
        // they are one switch of both signals.
        const auto last = std::find_if(switches.rbegin(), switches.rend(),
                                       [&](const Switch& s) { return s.route.output == c.output; });
        if (last != switches.rend() && last->route.input == c.input) {
            const bool pair = (video(last->mode) && *mode == SwitchMode::AudioOnly) ||
                              (last->mode == SwitchMode::AudioOnly && video(*mode));
            if (pair || last->mode == *mode) {
                if (pair) last->mode = SwitchMode::All;
                last->connects.append(c);
                continue;
            }
        }
        switches.append({{c.output, c.input}, *mode, {c}});
    }
    // Neighbours in one mode go together, in the order received.
    for (qsizetype from = 0; from < switches.size();) {
        qsizetype to = from + 1;
        while (to < switches.size() && switches[to].mode == switches[from].mode)
            ++to;
        QList<Swp08Matrix::Route> routes;
        for (qsizetype i = from; i < to; ++i)
            routes.append(switches[i].route);
        const QList<int> refused = matrix_.switchRoutes(routes, switches[from].mode, id_, client_);
        // A refusal leaves the route as it was; the client hears what it still is.
        for (qsizetype i = from; i < to; ++i)
            if (refused.contains(switches[i].route.output))
                for (const Connect& c : std::as_const(switches[i].connects))
                    out += interrogate(0, c.level, c.output, c.extended);
        from = to;
    }
    return out;
}

QByteArray Swp08Session::tallyDump(int matrix, int level) const {
    if (matrix != 0) return {};
    const SwitchMode mode =
        matrix_.levelMode(level).value_or(matrix_.levelMode(0).value_or(SwitchMode::All));
    const Swp08Matrix::Signal signal = TallySignal(mode);
    const int outputs = matrix_.outputs();
    // Beyond 256 ports a byte no longer holds one.
    const bool words = outputs > 256 || matrix_.inputs() > 256;
    const char matrixLevel = static_cast<char>(matrix << 4 | level);
    QByteArray out;
    QList<int> run;
    int first = 0;
    const auto send = [&] {
        if (run.isEmpty()) return;
        QByteArray data = swp08::Bytes(
            {words ? WordDumpCommand : ByteDumpCommand, matrixLevel, static_cast<int>(run.size())});
        if (words) {
            data += static_cast<char>(first >> 8);
            data += static_cast<char>(first & 0xFF);
        } else {
            data += static_cast<char>(first);
        }
        for (const int input : std::as_const(run)) {
            if (words) data += static_cast<char>(input >> 8);
            data += static_cast<char>(input & 0xFF);
        }
        out += swp08::Frame(data);
        run.clear();
    };
    // Each message is a run of destinations from its first; a route not known yet ends a run.
    for (int output = 0; output < outputs; ++output) {
        const auto input = matrix_.source(output, signal);
        if (!input) {
            send();
            continue;
        }
        if (run.isEmpty()) first = output;
        run.append(*input);
        if (run.size() == TalliesPerDump) send();
    }
    send();
    return out;
}

QByteArray Swp08Session::nameBytes(bool input, int port, int length) const {
    QString name = matrix_.name(input, port);
    if (name.isEmpty()) name = QString::number(port + 1);
    QByteArray bytes = name.toUtf8();
    if (bytes.size() > length) {
        // Never half a character: back to the start of the one that does not fit.
        qsizetype cut = length;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.truncate(cut);
    }
    return bytes.leftJustified(length, ' ');
}

QByteArray Swp08Session::names(bool inputs, int matrixLevel, int lengthCode) const {
    if (matrixLevel >> 4 != 0) return {};
    int code = std::min(lengthCode, 2);
    for (int c = 0; c < 3; ++c)
        if (NameLengths[c] == options_.nameLength) code = c;
    const int length = NameLengths[code];
    const int perMessage = (NameDataBytes - NameHeaderBytes) / length;
    const int count = inputs ? matrix_.inputs() : matrix_.outputs();
    QByteArray out;
    for (int first = 0; first < count; first += perMessage) {
        const int n = std::min(perMessage, count - first);
        // Destination names belong to no level.
        QByteArray data = swp08::Bytes({inputs ? SourceNamesAnswer : DestinationNamesAnswer,
                                        inputs ? matrixLevel : matrixLevel & 0xF0, code, first >> 8,
                                        first & 0xFF, n});
        for (int port = first; port < first + n; ++port)
            data += nameBytes(inputs, port, length);
        out += swp08::Frame(data);
    }
    return out;
}

QByteArray Swp08Session::protectTally(char command, int matrixLevel, int output) const {
    const Swp08Matrix::Protect p = matrix_.protect(output);
    using Holder = Swp08Matrix::Protect::Holder;
    // 1: protected by a client, who may lift it; 2: by the program, which no client lifts.
    const int details = p.holder == Holder::Nobody ? 0 : p.holder == Holder::Client ? 1 : 2;
    const int device = p.holder == Holder::Client    ? p.device
                       : p.holder == Holder::Program ? swp08::ProgramDevice
                                                     : 0;
    return swp08::Frame(swp08::ProtectMessage(command, details, matrixLevel >> 4, matrixLevel & 15,
                                              output, device));
}

QByteArray Swp08Session::protect(char command, const QByteArray& data) {
    const bool interrogates = command == ProtectInterrogateCommand;
    if (data.size() < (interrogates ? 4 : 5)) return {};
    const int matrixLevel = byteAt(data, 1);
    const int multiplier = byteAt(data, 2);
    const auto output = shortPort(multiplier >> 4, byteAt(data, 3));
    if (!output || matrixLevel >> 4 != 0 || *output >= matrix_.outputs()) return {};
    if (interrogates) return protectTally(ProtectTallyCommand, matrixLevel, *output);
    const auto device = shortPort(multiplier, byteAt(data, 4));
    if (!device) return {};
    // Done: every client hears of it from the gateway. Refused: this one hears how it stands.
    if (matrix_.setProtect(*output, id_, *device, command == ProtectConnectCommand)) return {};
    return protectTally(ProtectTallyCommand, matrixLevel, *output);
}

} // namespace ostrel
