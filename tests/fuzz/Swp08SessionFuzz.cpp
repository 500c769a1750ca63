// A session of the general switcher protocol on any byte stream a client could send, split
// anywhere: every message found is answered with exactly one DLE ACK or DLE NAK, the answer is
// nothing but those and well-formed messages of the commands this router sends, the split
// changes nothing, and whatever is switched lies within the matrix.

#include "FuzzCheck.h"
#include "gateways/Swp08Session.h"

#include <map>

using namespace ostrel;

namespace {

// A matrix whose size the input chooses; outputs above 3 have routes, a few are protected.
struct Matrix : Swp08Matrix {
    int in = 16;
    int out = 8;
    std::map<int, Protect> protects;
    int switchedRoutes = 0;

    int inputs() const override { return in; }
    int outputs() const override { return out; }
    std::optional<SwitchMode> levelMode(int level) const override {
        if (level == 0) return SwitchMode::VideoOnly;
        if (level == 1) return SwitchMode::AudioOnly;
        if (level == 2) return SwitchMode::All;
        return std::nullopt;
    }
    std::optional<int> source(int output, Signal signal) const override {
        FUZZ_CHECK(output >= 0 && output < out);
        if (output < 3) return std::nullopt;
        return (output * (signal == Signal::Video ? 7 : 11)) % in;
    }
    QString name(bool input, int port) const override {
        FUZZ_CHECK(port >= 0 && port < (input ? in : out));
        // Names of every width: none, ASCII, three-byte and four-byte characters.
        switch (port % 4) {
        case 0:
            return {};
        case 1:
            return QStringLiteral("Camera %1").arg(port);
        case 2:
            return QStringLiteral("摄像机%1号").arg(port);
        default:
            return QString::fromUtf8("\xF0\x9F\x8E\xA5\xF0\x9F\x8E\xA5 feed");
        }
    }
    Protect protect(int output) const override {
        FUZZ_CHECK(output >= 0 && output < out);
        const auto it = protects.find(output);
        return it == protects.end() ? Protect{} : it->second;
    }
    bool setProtect(int output, int session, int device, bool on) override {
        FUZZ_CHECK(output >= 0 && output < out && device >= 0 && device < 1024);
        if (protect(output).holder == Protect::Holder::Program) return false;
        if (on)
            protects[output] = {Protect::Holder::Client, session, device};
        else
            protects.erase(output);
        return true;
    }
    QList<int> switchRoutes(const QList<Route>& routes, SwitchMode, int, const QString&) override {
        FUZZ_CHECK(!routes.isEmpty());
        QList<int> refused;
        for (const Route& r : routes) {
            FUZZ_CHECK(r.output >= 0 && r.output < out && r.input >= 0 && r.input < in);
            if (r.output % 5 == 0) refused.append(r.output);
        }
        switchedRoutes += static_cast<int>(routes.size());
        return refused;
    }
};

// Splits a router's answer into its items; false when anything else is in it. Counts the link
// answers and checks each message's command.
bool wellFormed(const QByteArray& answer, int& linkAnswers) {
    qsizetype at = 0;
    while (at < answer.size()) {
        if (at + 1 >= answer.size() || answer[at] != swp08::Dle) return false;
        const char kind = answer[at + 1];
        if (kind == swp08::Ack || kind == swp08::Nak) {
            ++linkAnswers;
            at += 2;
            continue;
        }
        if (kind != swp08::Stx) return false;
        // The message's end: the first DLE ETX not inside a stuffed pair.
        qsizetype end = at + 2;
        while (end + 1 < answer.size() &&
               !(answer[end] == swp08::Dle && answer[end + 1] == swp08::Etx))
            end += answer[end] == swp08::Dle ? 2 : 1;
        if (end + 1 >= answer.size()) return false;
        Swp08Framer framer;
        QList<Swp08Frame> frames;
        framer.feed(QByteArrayView(answer).sliced(at, end + 2 - at), frames);
        if (frames.size() != 1 || !frames[0].valid) return false;
        if (!Swp08Session::Sent().contains(frames[0].data[0])) return false;
        // Names stay within 128 bytes of data.
        if ((frames[0].data[0] == 0x6A || frames[0].data[0] == 0x6B) && frames[0].data.size() > 128)
            return false;
        at = end + 2;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int outputs = 1 + data[0] * 2; // 1 .. 511: byte and word tally dumps
    const int inputs = 1 + data[1] * 2;
    const QByteArray stream = fuzz::input(data + 3, size - 3);
    const qsizetype cut = stream.isEmpty() ? 0 : data[2] % (stream.size() + 1);

    Matrix whole, split;
    whole.in = split.in = inputs;
    whole.out = split.out = outputs;
    whole.protects[0] = split.protects[0] = {Swp08Matrix::Protect::Holder::Program, 0, 0};
    Swp08Session one(whole, 1, "fuzz", {});
    Swp08Session two(split, 1, "fuzz", {});
    const QByteArray answer = one.handle(stream) + one.flush();
    const QByteArray pieces = two.handle(QByteArrayView(stream).first(cut)) +
                              two.handle(QByteArrayView(stream).sliced(cut)) + two.flush();

    int linkAnswers = 0;
    FUZZ_CHECK(wellFormed(answer, linkAnswers));
    Swp08Framer framer;
    QList<Swp08Frame> frames;
    framer.feed(stream, frames);
    FUZZ_CHECK(linkAnswers == frames.size());
    // Where the stream was cut makes no difference to what is answered or switched.
    FUZZ_CHECK(pieces == answer);
    FUZZ_CHECK(split.switchedRoutes == whole.switchedRoutes);
    FUZZ_CHECK(!one.holdsConnects());
    return 0;
}
