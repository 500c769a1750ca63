#include "protocol/Dialect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QByteArray Example = R"(# A small matrix of an imaginary family.
name = tiny-matrix
description = Tiny 8x8
line = 19200 8N1
ending = \r\n
route.all = {in}*{out}!
route.video = {in}*{out}%
route.audio = {in:2}*{out:2}$
batch.begin = \x1b+Q
batch.separator = ,
batch.end = |
batch.max = 3
query.each = {out}!
reply.all = Out{out} In{in} All
reply.video = Out{out}  In{in} Vid
reply.audio = Out{out} In{in} Aud
reply.list.video = (ALL {list})
reply.error = E{any}
reply.ignore = Qik
)";

std::shared_ptr<const Dialect> ParseOk(const QByteArray& text) {
    QList<DialectMistake> mistakes;
    auto d = Dialect::Parse(text, &mistakes);
    EXPECT_TRUE(d) << (mistakes.isEmpty() ? "" : mistakes[0].toString().toStdString());
    return d;
}

} // namespace

TEST(Dialect, WritesEveryModeAndBatchesRoutes) {
    const auto d = ParseOk(Example);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name(), "tiny-matrix");
    EXPECT_EQ(d->line(), (LineSettings{19200, 8, 'N', 1}));
    EXPECT_TRUE(d->canSwitch(SwitchMode::All));
    EXPECT_FALSE(d->canSwitch(SwitchMode::VgaOnly));
    EXPECT_TRUE(d->switchCommands({{3, 1}}, SwitchMode::VgaOnly).isEmpty());

    // Batches of at most three routes, each written with its mode's template.
    EXPECT_EQ(d->switchCommands({{3, 1}}, SwitchMode::All), QList<QByteArray>{"\x1b+Q1*3!|\r\n"});
    EXPECT_EQ(d->switchCommands({{1, 2}, {2, 3}, {3, 4}, {4, 5}}, SwitchMode::VideoOnly),
              (QList<QByteArray>{"\x1b+Q2*1%,3*2%,4*3%|\r\n", "\x1b+Q5*4%|\r\n"}));
    EXPECT_EQ(d->switchCommands({{12, 7}}, SwitchMode::AudioOnly),
              QList<QByteArray>{"\x1b+Q07*12$|\r\n"});
    EXPECT_EQ(d->queryCommands(3), (QList<QByteArray>{"1!\r\n", "2!\r\n", "3!\r\n"}));
}

TEST(Dialect, ReadsReplyLines) {
    const auto d = ParseOk(Example);
    ASSERT_TRUE(d);
    using Kind = Dialect::Reading::Kind;
    struct Case {
        QByteArray line;
        Kind kind;
        SwitchMode mode;
        int output, input;
    };
    const Case cases[] = {
        {"Out03 In01 All", Kind::Route, SwitchMode::All, 3, 1},
        {"Out3 In12 Vid", Kind::Route, SwitchMode::VideoOnly, 3, 12},   // one blank for two
        {"Out10   In00   Aud", Kind::Route, SwitchMode::AudioOnly, 10, 0},
        {"  Out03 In01 All  ", Kind::Route, SwitchMode::All, 3, 1},      // ends trimmed
        {"E13", Kind::Error, SwitchMode::All, 0, 0},
        {"Qik", Kind::Ignored, SwitchMode::All, 0, 0},
        {"Out03 In01 Al", Kind::Unreadable, SwitchMode::All, 0, 0},    // whole lines only
        {"xOut03 In01 All", Kind::Unreadable, SwitchMode::All, 0, 0},
        {"OutAB In01 All", Kind::Unreadable, SwitchMode::All, 0, 0},
    };
    for (const Case& c : cases) {
        const Dialect::Reading r = d->read(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line.constData();
        if (c.kind != Kind::Route) continue;
        EXPECT_EQ(r.mode, c.mode) << c.line.constData();
        EXPECT_EQ(r.output, c.output) << c.line.constData();
        EXPECT_EQ(r.input, c.input) << c.line.constData();
    }
    const Dialect::Reading list = d->read("(ALL 01 M02,3  L04)");
    EXPECT_EQ(list.kind, Kind::List);
    EXPECT_EQ(list.mode, SwitchMode::VideoOnly);
    EXPECT_EQ(list.inputs, (QList<int>{1, 2, 3, 4}));
}

TEST(Dialect, ReadsItsOwnCommandsBack) {
    const auto d = ParseOk(Example);
    ASSERT_TRUE(d);
    const auto all = d->readCommand("4*7!\r\n");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->first, SwitchMode::All);
    EXPECT_EQ(all->second, (QList<Dialect::Route>{{7, 4}}));
    const auto audio = d->readCommand("04*07$");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->first, SwitchMode::AudioOnly);
    EXPECT_FALSE(d->readCommand("4*7"));
    EXPECT_FALSE(d->readCommand("1!\r\n")); // a query
    // A batch, framed or bare; not one of mixed modes, nor one that ends halfway.
    const auto batch = d->readCommand("\x1b+Q1*3%,2*4%|\r\n");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->first, SwitchMode::VideoOnly);
    EXPECT_EQ(batch->second, (QList<Dialect::Route>{{3, 1}, {4, 2}}));
    EXPECT_TRUE(d->readCommand("1*3%,2*4%"));
    EXPECT_FALSE(d->readCommand("1*3%,2*4!"));
    EXPECT_FALSE(d->readCommand("1*3%,"));
    EXPECT_FALSE(d->readCommand("1*3%2*4%"));
}

TEST(Dialect, NamesEveryMistakeWithItsLine) {
    const QByteArray text = "name = Bad Name\n"          // 1
                            "route.all = {in}*{out}!\n"  // 2
                            "route.al = {in}*{out}!\n"   // 3
                            "route.video = {in}*!\n"     // 4
                            "route.audio = {inn}*{out}$\n" // 5
                            "route.all = {in}*{out}&\n"  // 6
                            "batch.max = 0\n"            // 7
                            "ending = \\q\n"             // 8
                            "no equals here\n"           // 9
                            "line = 9600 9N1\n"          // 10
                            "query = {out}?\n"           // 11
                            "reply.video = Out{out} Vid\n" // 12
                            "reply.list.all = ALL {in}\n" // 13
                            "reply.error = E{out\n";      // 14
    QList<DialectMistake> mistakes;
    EXPECT_FALSE(Dialect::Parse(text, &mistakes));
    QList<int> lines;
    for (const DialectMistake& m : mistakes)
        lines << m.line;
    EXPECT_EQ(lines, (QList<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(mistakes[1].toString(), "line 3: unknown key \"route.al\"");
    EXPECT_EQ(mistakes[4].toString(), "line 6: \"route.all\" given twice (first on line 2)");

    // A file that says nothing of switching, or without a name, is refused as a whole.
    EXPECT_FALSE(Dialect::Parse("name = x\nquery = ?\n", &mistakes));
    ASSERT_EQ(mistakes.size(), 1);
    EXPECT_EQ(mistakes[0].line, 0);
    EXPECT_FALSE(Dialect::Parse("route.all = {in}*{out}!\n", &mistakes));
    ASSERT_EQ(mistakes.size(), 1);
    EXPECT_FALSE(Dialect::Parse("name = native\nroute.all = {in}*{out}!\n", &mistakes));
    EXPECT_FALSE(Dialect::Parse("name = x\nroute.all = {in}*{out}!\nquery = a\nquery.each = {out}\n",
                                &mistakes));
    ASSERT_EQ(mistakes.size(), 1);
    EXPECT_EQ(mistakes[0].line, 4);
}

TEST(Dialect, LoadsNamesAndFiles) {
    QString error;
    const auto native = Dialect::Load("native", &error);
    ASSERT_TRUE(native);
    EXPECT_TRUE(native->isNative());
    EXPECT_FALSE(Dialect::Load("no-such-family", &error));
    EXPECT_TRUE(error.contains("native")) << error.toStdString();

    QTemporaryDir dir;
    const QString good = dir.filePath("tiny.dialect");
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Example);
    }
    const auto loaded = Dialect::Load(good, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(loaded->name(), "tiny-matrix");

    const QString bad = dir.filePath("bad.dialect");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = bad\nroute.all = {in}{out}\nroute.vid = 1\n");
    }
    EXPECT_FALSE(Dialect::Load(bad, &error));
    EXPECT_EQ(error, bad + ": line 3: unknown key \"route.vid\"");
    EXPECT_FALSE(Dialect::Load(dir.filePath("missing.dialect"), &error));
    EXPECT_TRUE(error.startsWith("dialect file ")) << error.toStdString();
}

TEST(Dialect, EveryBuiltInDialectReads) {
    for (const QString& name : Dialect::BuiltInNames()) {
        QString error;
        const auto d = Dialect::Load(name, &error);
        ASSERT_TRUE(d) << name.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(d->name(), name);
    }
}

TEST(Dialect, DoubledBracesAreTheBracesThemselves) {
    // Some families frame commands in curly brackets; "{{" and "}}" write and read one.
    const auto d = ParseOk("name = braces\n"
                           "ending =\n"
                           "route.video = {{{in}@{out} V}}\n"
                           "query = {{VC}}\n"
                           "reply.video = {{O{out} I{in}}}\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->switchCommands({{3, 12}}, SwitchMode::VideoOnly), QList<QByteArray>{"{12@3 V}"});
    EXPECT_EQ(d->queryCommands(4), QList<QByteArray>{"{VC}"});
    const Dialect::Reading r = d->read("{O03 I12}");
    EXPECT_EQ(r.kind, Dialect::Reading::Kind::Route);
    EXPECT_EQ(r.output, 3);
    EXPECT_EQ(r.input, 12);
    const auto back = d->readCommand("{12@3 V}");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->second, (QList<Dialect::Route>{{3, 12}}));

    // A single closing brace is still a mistake, and so is "{{in}": its "}" stands alone.
    QList<DialectMistake> mistakes;
    EXPECT_FALSE(Dialect::Parse("name = x\nroute.all = {{in}@{out}}\n", &mistakes));
    ASSERT_EQ(mistakes.size(), 1);
    EXPECT_EQ(mistakes[0].line, 2);
    EXPECT_FALSE(Dialect::Parse("name = x\nroute.all = {in}*{out}!\nreply.all = O{out}} I{in}\n",
                                &mistakes));
    ASSERT_EQ(mistakes.size(), 1);
    EXPECT_EQ(mistakes[0].line, 3);
}

TEST(Dialect, APortWrittenTwiceReadsBackOnlyWhenBothAgree) {
    // A family with one command per level writes "all" as both commands in one line.
    const auto d = ParseOk("name = layers\n"
                           "route.all = ROUTE 1,{out},{in}|ROUTE 2,{out},{in}\n"
                           "route.video = ROUTE 1,{out},{in}\n");
    ASSERT_TRUE(d);
    const auto all = d->readCommand("ROUTE 1,3,12|ROUTE 2,3,12\r");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->first, SwitchMode::All);
    EXPECT_EQ(all->second, (QList<Dialect::Route>{{3, 12}}));
    EXPECT_FALSE(d->readCommand("ROUTE 1,3,12|ROUTE 2,4,12\r"));
    const auto video = d->readCommand("ROUTE 1,2,5\r");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->first, SwitchMode::VideoOnly);
}
