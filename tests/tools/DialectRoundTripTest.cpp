// Each built-in dialect against the virtual matrix of its family: the dialect's bytes go into
// the matrix written from the family's manual, and the matrix's answers are read back by the
// dialect. The two were written apart, so where they meet, each checks the other.
#include "DialectMatrix.h"
#include "protocol/Dialect.h"

#include <gtest/gtest.h>
#include <map>

using ostrel::Dialect;
using ostrel::SwitchMode;
using vmatrix::DialectMatrix;

namespace {

constexpr int Inputs = 8;
constexpr int Outputs = 4;
const SwitchMode Modes[] = {SwitchMode::All, SwitchMode::VideoOnly, SwitchMode::VgaOnly,
                            SwitchMode::AudioOnly};

std::shared_ptr<const Dialect> builtIn(const QString& name) {
    QString error;
    auto d = Dialect::Load(name, &error);
    EXPECT_TRUE(d) << name.toStdString() << ": " << error.toStdString();
    return d;
}

// A reply is lines ended by CR or LF; empty lines are nothing.
QList<QByteArray> lines(const QByteArray& replies) {
    QList<QByteArray> out;
    QByteArray line;
    for (const char c : replies) {
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (!line.isEmpty()) out.append(line);
        line.clear();
    }
    EXPECT_TRUE(line.isEmpty()) << "an answer without its line end: " << line.constData();
    return out;
}

// What the program knows of the routing from the replies it read: 0 where nothing was said.
struct Known {
    std::map<int, int> video;
    std::map<int, int> audio;
    int errors = 0;
    QList<QByteArray> unreadable;

    void read(const Dialect& d, const QByteArray& replies) {
        for (const QByteArray& line : lines(replies)) {
            const Dialect::Reading r = d.read(line);
            using Kind = Dialect::Reading::Kind;
            if (r.kind == Kind::Route) {
                set(r.output, r.input, r.mode);
            } else if (r.kind == Kind::List) {
                for (int k = 0; k < r.inputs.size() && k < Outputs; ++k)
                    set(k + 1, r.inputs[k], r.mode);
            } else if (r.kind == Kind::Error) {
                ++errors;
            } else if (r.kind == Kind::Unreadable) {
                unreadable.append(line);
            }
        }
    }
    void set(int output, int input, SwitchMode mode) {
        if (ostrel::RoutesVideo(mode)) video[output] = input;
        if (ostrel::RoutesAudio(mode)) audio[output] = input;
    }
};

std::unique_ptr<DialectMatrix> matrixOf(const QString& name) {
    auto m = DialectMatrix::Create(name, {Inputs, Outputs});
    EXPECT_TRUE(m) << name.toStdString();
    return m;
}

QByteArray feedAll(DialectMatrix& m, const QList<QByteArray>& commands) {
    QByteArray replies;
    for (const QByteArray& c : commands)
        replies += m.feed(c);
    return replies;
}

std::string text(const QList<QByteArray>& list) {
    std::string out;
    for (const QByteArray& b : list)
        out += QByteArray(b).replace('\x1b', "<ESC>").replace('\r', "<CR>").toStdString() + "  ";
    return out;
}

} // namespace

TEST(DialectRoundTrip, EveryBuiltInFamilyHasItsVirtualMatrix) {
    QStringList names = Dialect::BuiltInNames();
    names.removeOne(Dialect::NativeName);
    EXPECT_EQ(names, DialectMatrix::Names());
}

TEST(DialectRoundTrip, BytesOfEveryModeAndOfTheQuery) {
    const QList<Dialect::Route> two{{3, 1}, {4, 12}}; // output, input
    const QList<Dialect::Route> three{{1, 2}, {2, 3}, {3, 4}};
    const struct {
        const char* dialect;
        SwitchMode mode;
        QList<Dialect::Route> routes;
        QList<QByteArray> commands; // empty: the family cannot switch the mode
    } cases[] = {
        {"extron-sis", SwitchMode::All, two, {"\x1b+Q1*3!12*4!\r"}},
        {"extron-sis", SwitchMode::VideoOnly, two, {"\x1b+Q1*3%12*4%\r"}},
        {"extron-sis", SwitchMode::VgaOnly, two, {"\x1b+Q1*3&12*4&\r"}},
        {"extron-sis", SwitchMode::AudioOnly, two, {"\x1b+Q1*3$12*4$\r"}},
        {"kramer-p3000", SwitchMode::All, three,
         {"#ROUTE 1,1,2|ROUTE 2,1,2|ROUTE 1,2,3|ROUTE 2,2,3\r", "#ROUTE 1,3,4|ROUTE 2,3,4\r"}},
        {"kramer-p3000", SwitchMode::VideoOnly, two, {"#ROUTE 1,3,1|ROUTE 1,4,12\r"}},
        {"kramer-p3000", SwitchMode::AudioOnly, two, {"#ROUTE 2,3,1|ROUTE 2,4,12\r"}},
        {"kramer-p3000", SwitchMode::VgaOnly, two, {}},
        {"lightware-lw2", SwitchMode::All, two, {"{1@3 AV}{12@4 AV}"}},
        {"lightware-lw2", SwitchMode::VideoOnly, two, {"{1@3 V}{12@4 V}"}},
        {"lightware-lw2", SwitchMode::AudioOnly, two, {"{1@3 A}{12@4 A}"}},
        {"lightware-lw2", SwitchMode::VgaOnly, two, {}},
        {"techly-hdmi", SwitchMode::All, two, {"s 1 av 3!", "s 12 av 4!"}},
        {"techly-hdmi", SwitchMode::VideoOnly, two, {}},
        {"techly-hdmi", SwitchMode::AudioOnly, two, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dialect) + " " + ostrel::SwitchModeName(c.mode).toStdString());
        const auto d = builtIn(c.dialect);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->canSwitch(c.mode), !c.commands.isEmpty());
        EXPECT_EQ(d->switchCommands(c.routes, c.mode), c.commands)
            << text(d->switchCommands(c.routes, c.mode));
    }

    const struct {
        const char* dialect;
        QList<QByteArray> commands;
    } queries[] = {
        {"extron-sis", {"\0330*1*1VC\r\0330*1*2VC\r"}},
        {"kramer-p3000", {"#ROUTE? 1,1|ROUTE? 2,1\r", "#ROUTE? 1,2|ROUTE? 2,2\r"}},
        {"lightware-lw2", {"{VC AV}"}},
        {"techly-hdmi", {"r out 1!", "r out 2!"}},
    };
    for (const auto& q : queries) {
        const auto d = builtIn(q.dialect);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->queryCommands(2), q.commands) << q.dialect;
    }
}

TEST(DialectRoundTrip, EveryModeSwitchesTheMatrixAndItsAnswersReadBack) {
    // Several routes, more than one command's worth for the families that batch few.
    const QList<Dialect::Route> routes{{1, 5}, {3, 7}, {4, 2}, {2, 8}, {1, 6}};
    for (const QString& name : DialectMatrix::Names()) {
        const auto d = builtIn(name);
        ASSERT_TRUE(d);
        for (const SwitchMode mode : Modes) {
            if (!d->canSwitch(mode)) continue;
            SCOPED_TRACE(name.toStdString() + " " + ostrel::SwitchModeName(mode).toStdString());
            const auto m = matrixOf(name);
            Known known;
            known.read(*d, feedAll(*m, d->switchCommands(routes, mode)));
            EXPECT_EQ(known.errors, 0);
            EXPECT_TRUE(known.unreadable.isEmpty()) << text(known.unreadable);

            // The matrix switched the levels of the mode and left the others alone; the last
            // route to an output wins.
            std::map<int, int> expected;
            for (const auto& [output, input] : routes)
                expected[output] = input;
            for (int o = 1; o <= Outputs; ++o) {
                const int routed = expected.count(o) ? expected[o] : o;
                EXPECT_EQ(m->video(o), ostrel::RoutesVideo(mode) ? routed : o) << "output " << o;
                EXPECT_EQ(m->audio(o), ostrel::RoutesAudio(mode) ? routed : o) << "output " << o;
                // What the answers confirmed is what the matrix did.
                if (known.video.count(o)) EXPECT_EQ(known.video[o], m->video(o)) << "output " << o;
                if (known.audio.count(o)) EXPECT_EQ(known.audio[o], m->audio(o)) << "output " << o;
            }
            // Every family but Extron's confirms each route on its levels; Extron's quick tie
            // answers "Qik" alone, and its routing query confirms the ties.
            const bool confirms = name != "extron-sis";
            for (const auto& [output, input] : expected) {
                EXPECT_EQ(known.video.count(output) == 1,
                          confirms && ostrel::RoutesVideo(mode)) << "output " << output;
                EXPECT_EQ(known.audio.count(output) == 1,
                          confirms && ostrel::RoutesAudio(mode)) << "output " << output;
            }

            // The routing query reads back every output on both levels.
            Known asked;
            asked.read(*d, feedAll(*m, d->queryCommands(Outputs)));
            EXPECT_TRUE(asked.unreadable.isEmpty()) << text(asked.unreadable);
            for (int o = 1; o <= Outputs; ++o) {
                EXPECT_EQ(asked.video[o], m->video(o)) << "output " << o;
                EXPECT_EQ(asked.audio[o], m->audio(o)) << "output " << o;
            }
        }
    }
}

TEST(DialectRoundTrip, ReadBackSeesAFrontPanelChange) {
    for (const QString& name : DialectMatrix::Names()) {
        SCOPED_TRACE(name.toStdString());
        const auto d = builtIn(name);
        ASSERT_TRUE(d);
        const auto m = matrixOf(name);
        Known known;
        known.read(*d, feedAll(*m, d->switchCommands({{1, 5}}, SwitchMode::All)));
        int changed = 0;
        // What the front panel says on the line (Extron's "Qik") carries no route.
        known.read(*d, m->frontPanelChange(&changed));
        EXPECT_TRUE(known.unreadable.isEmpty()) << text(known.unreadable);
        ASSERT_EQ(changed, 1);

        Known asked;
        asked.read(*d, feedAll(*m, d->queryCommands(Outputs)));
        EXPECT_EQ(asked.video[1], 6); // not the 5 the program switched
        EXPECT_EQ(asked.audio[1], 6);
    }
}

TEST(DialectRoundTrip, WhatTheMatrixRefusesReachesTheProgramAsAnError) {
    const struct {
        const char* dialect;
        const char* probe;
        QList<QByteArray> commands; // empty: a route out of range in the dialect's first mode
        Dialect::Route route;
        int errors;
    } cases[] = {
        {"extron-sis", "input out of range", {}, {1, Inputs + 1}, 1},
        {"extron-sis", "output out of range", {}, {Outputs + 1, 1}, 1},
        {"extron-sis", "unknown command", {"Q?x\r"}, {}, 1},
        {"kramer-p3000", "input out of range, once per layer", {}, {1, Inputs + 1}, 2},
        {"kramer-p3000", "output out of range", {}, {Outputs + 1, 1}, 2},
        {"kramer-p3000", "unknown command", {"#SWITCH 1>2\r"}, {}, 1},
        {"lightware-lw2", "input out of range", {}, {1, Inputs + 1}, 1},
        {"lightware-lw2", "output out of range", {}, {Outputs + 1, 1}, 1},
        {"lightware-lw2", "unknown command", {"{SWITCH}"}, {}, 1},
        // The Techly manual names no error replies: the matrix stays silent.
        {"techly-hdmi", "input out of range", {}, {1, Inputs + 1}, 0},
        {"techly-hdmi", "unknown command", {"x!"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dialect) + ": " + c.probe);
        const auto d = builtIn(c.dialect);
        ASSERT_TRUE(d);
        const auto m = matrixOf(c.dialect);
        const QList<QByteArray> commands =
            !c.commands.isEmpty() ? c.commands : d->switchCommands({c.route}, SwitchMode::All);
        Known known;
        known.read(*d, feedAll(*m, commands));
        EXPECT_EQ(known.errors, c.errors);
        EXPECT_TRUE(known.unreadable.isEmpty()) << text(known.unreadable);
        EXPECT_TRUE(known.video.empty() && known.audio.empty());
        for (int o = 1; o <= Outputs; ++o)
            EXPECT_EQ(m->video(o) * 100 + m->audio(o), o * 101) << "output " << o;
    }
}
