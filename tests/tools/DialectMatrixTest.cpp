// The other families' matrices, each answering as its control manual says: one table per
// family of what goes in, what comes back and the routing after it.
#include "DialectMatrix.h"

#include <gtest/gtest.h>

using vmatrix::DialectMatrix;

namespace {

// Video and audio inputs of outputs 1..4, as "v/a" pairs.
QList<QByteArray> routes(const DialectMatrix& m) {
    QList<QByteArray> out;
    for (int o = 1; o <= 4; ++o)
        out.append(QByteArray::number(m.video(o)) + '/' + QByteArray::number(m.audio(o)));
    return out;
}

struct Case {
    const char* probe;
    QByteArray stream;
    QByteArray replies;
    QList<QByteArray> routes; // from power-on 1/1 2/2 3/3 4/4
};

const QList<QByteArray> PowerOn{"1/1", "2/2", "3/3", "4/4"};

// Every case on a fresh 8-input, 4-output matrix of the family.
void run(const char* family, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(family) + ": " + c.probe);
        const auto m = DialectMatrix::Create(family, {8, 4});
        ASSERT_TRUE(m);
        EXPECT_EQ(m->feed(c.stream), c.replies);
        EXPECT_EQ(routes(*m), c.routes);
    }
}

} // namespace

TEST(DialectMatrix, KnowsItsFamiliesByName) {
    for (const QString& name : DialectMatrix::Names()) {
        const auto m = DialectMatrix::Create(name, {8, 4});
        ASSERT_TRUE(m) << name.toStdString();
        EXPECT_EQ(m->name(), name);
    }
    EXPECT_FALSE(DialectMatrix::Create("native", {8, 4}));
    EXPECT_FALSE(DialectMatrix::Create("extron", {8, 4}));
}

TEST(DialectMatrix, ExtronSis) {
    run("extron-sis",
        {
            {"tie both levels", "1*3!", "Out03 In01 All\r\n", {"1/1", "2/2", "1/1", "4/4"}},
            {"video only", "7*2%", "Out02 In07 Vid\r\n", {"1/1", "7/2", "3/3", "4/4"}},
            {"RGB is the video level", "5*4&", "Out04 In05 RGB\r\n", {"1/1", "2/2", "3/3", "5/4"}},
            {"audio only, 3-digit numbers", "006*001$", "Out01 In06 Aud\r\n",
             {"1/6", "2/2", "3/3", "4/4"}},
            {"input 0 unties", "0*2!", "Out02 In00 All\r\n", {"1/1", "0/0", "3/3", "4/4"}},
            {"back to back, line ends between", "1*1!\r\n2*2%8*3$",
             "Out01 In01 All\r\nOut02 In02 Vid\r\nOut03 In08 Aud\r\n", {"1/1", "2/2", "3/8", "4/4"}},
            {"tie to every output", "6*!", "In06 All\r\n", {"6/6", "6/6", "6/6", "6/6"}},
            {"quick multiple tie", "\x1b+Q3*4!5*1%2*2$\r", "Qik\r\n", {"5/1", "2/2", "3/3", "3/3"}},
            {"read ties", "2%3$", "02\r\n03\r\n", PowerOn},
            {"view video ties: outputs it lacks are dashes", "\0330*1*1VC\r",
             "01 02 03 04 -- -- -- -- -- -- -- -- -- -- -- -- Vid\r\n", PowerOn},
            {"view audio ties", "2*4$\0330*1*2VC\r",
             "Out04 In02 Aud\r\n01 02 03 02 -- -- -- -- -- -- -- -- -- -- -- -- Aud\r\n",
             {"1/1", "2/2", "3/3", "4/2"}},
            {"input out of range", "9*1!", "E01\r\n", PowerOn},
            {"output out of range", "1*5%", "E12\r\n", PowerOn},
            {"reading an output it lacks", "5%", "E12\r\n", PowerOn},
            {"a quick tie with one bad tie makes none", "\x1b+Q1*1!1*9!\r", "E12\r\n", PowerOn},
            {"only the current configuration is viewed", "\0333*1*1VC\r", "E11\r\n", PowerOn},
            {"unknown command", "xyz\r", "E10\r\n", PowerOn},
            {"unknown escape command", "\033ZZ\r", "E10\r\n", PowerOn},
        });
}

TEST(DialectMatrix, KramerP3000) {
    run("kramer-p3000",
        {
            {"video layer", "#ROUTE 1,3,7\r", "~01@ROUTE 1,3,7\r\n", {"1/1", "2/2", "7/3", "4/4"}},
            {"audio layer, lower case", "#route 2,1,5\r", "~01@ROUTE 2,1,5\r\n",
             {"1/5", "2/2", "3/3", "4/4"}},
            {"chained: nothing before the CR, one answer each",
             "#ROUTE 1,2,6|ROUTE 2,2,6|ROUTE 1,4,8\r",
             "~01@ROUTE 1,2,6\r\n~01@ROUTE 2,2,6\r\n~01@ROUTE 1,4,8\r\n",
             {"1/1", "6/6", "3/3", "8/4"}},
            {"every output", "#ROUTE 1,*,2\r", "~01@ROUTE 1,*,2\r\n", {"2/1", "2/2", "2/3", "2/4"}},
            {"addressed to this machine", "#01@ROUTE 2,4,1\r", "~01@ROUTE 2,4,1\r\n",
             {"1/1", "2/2", "3/3", "4/1"}},
            {"addressed to another machine", "#02@ROUTE 2,4,1\r", "", PowerOn},
            {"query each layer", "#ROUTE 1,1,6\r#ROUTE? 1,1|ROUTE? 2,1\r",
             "~01@ROUTE 1,1,6\r\n~01@ROUTE 1,1,6\r\n~01@ROUTE 2,1,1\r\n", {"6/1", "2/2", "3/3", "4/4"}},
            {"query every output", "#ROUTE? 2,*\r",
             "~01@ROUTE 2,1,1\r\n~01@ROUTE 2,2,2\r\n~01@ROUTE 2,3,3\r\n~01@ROUTE 2,4,4\r\n", PowerOn},
            {"handshake", "#\r", "~01@ OK\r\n", PowerOn},
            {"noise before the start", "xx#ROUTE 1,1,2\r\n", "~01@ROUTE 1,1,2\r\n",
             {"2/1", "2/2", "3/3", "4/4"}},
            {"output out of range", "#ROUTE 1,5,1\r", "~01@ROUTE ERR 003\r\n", PowerOn},
            {"input out of range", "#ROUTE 2,1,9\r", "~01@ROUTE ERR 003\r\n", PowerOn},
            {"a layer it lacks", "#ROUTE 3,1,1\r", "~01@ROUTE ERR 003\r\n", PowerOn},
            {"syntax", "#ROUTE 1,a,1\r", "~01@ROUTE ERR 001\r\n", PowerOn},
            {"unknown command, the chain goes on", "#FOO 1|ROUTE 1,1,3\r",
             "~01@FOO ERR 002\r\n~01@ROUTE 1,1,3\r\n", {"3/1", "2/2", "3/3", "4/4"}},
        });
}

TEST(DialectMatrix, LightwareLw2) {
    run("lightware-lw2",
        {
            {"both layers", "{2@1 AV}", "(O01 I02 AV)\r\n", {"2/2", "2/2", "3/3", "4/4"}},
            {"video layer", "{7@3 v}", "(O03 I07 V)\r\n", {"1/1", "2/2", "7/3", "4/4"}},
            {"audio layer", "{5@4 A}", "(O04 I05 A)\r\n", {"1/1", "2/2", "3/3", "4/5"}},
            {"legacy form changes every layer", "{6@2}", "(O02 I06)\r\n",
             {"1/1", "6/6", "3/3", "4/4"}},
            {"input 0 disconnects", "{0@1}", "(O01 I00)\r\n", {"0/0", "2/2", "3/3", "4/4"}},
            {"batch: back to back, each answered", "{1@2 AV}{8@3 V}",
             "(O02 I01 AV)\r\n(O03 I08 V)\r\n", {"1/1", "1/1", "8/3", "4/4"}},
            {"one input to every output", "{3@O}", "(I03 ALL)\r\n", {"3/3", "3/3", "3/3", "3/3"}},
            {"bytes outside brackets are nothing", "\r\n{2@4}xx", "(O04 I02)\r\n",
             {"1/1", "2/2", "3/3", "2/2"}},
            {"view one output", "{?3}", "(O03 I03)\r\n", PowerOn},
            {"view connections", "{VC}", "(ALL 01 02 03 04)\r\n", PowerOn},
            {"view both layers", "{5@1 A}{VC AV}",
             "(O01 I05 A)\r\n(ALLA 05 02 03 04)\r\n(ALLV 01 02 03 04)\r\n",
             {"1/5", "2/2", "3/3", "4/4"}},
            {"input out of range", "{9@1}", "(ERR01)\r\n", PowerOn},
            {"output out of range", "{1@5 AV}", "(ERR02)\r\n", PowerOn},
            {"unknown command", "{XYZ}", "(ERR03)\r\n", PowerOn},
        });
}

TEST(DialectMatrix, TechlyHdmi) {
    run("techly-hdmi",
        {
            {"switch", "s 3 av 1!", "AV 3 -> 1\r\n", {"3/3", "2/2", "3/3", "4/4"}},
            {"blanks are loose", "s  8 av 4 !", "AV 8 -> 4\r\n", {"1/1", "2/2", "3/3", "8/8"}},
            {"to every output", "s 5 all!", "5 to all\r\n", {"5/5", "5/5", "5/5", "5/5"}},
            {"read one output", "r out 2!", "AV 2 -> 2\r\n", PowerOn},
            {"read every output", "s 7 av 2!r all out!",
             "AV 7 -> 2\r\nAV 1 -> 1\r\nAV 7 -> 2\r\nAV 3 -> 3\r\nAV 4 -> 4\r\n",
             {"1/1", "7/7", "3/3", "4/4"}},
            {"one to one", "s 5 all!s ptp!", "5 to all\r\nptp\r\n", PowerOn},
            // The manual names no error replies: a port it lacks goes unanswered.
            {"input out of range", "s 9 av 1!", "", PowerOn},
            {"input 0 is no input here", "s 0 av 1!", "", PowerOn},
            {"output out of range", "s 1 av 5!", "", PowerOn},
            {"unknown command", "s foo!", "", PowerOn},
        });
}

TEST(DialectMatrix, APauseDropsAPartialCommand) {
    for (const char* family : {"extron-sis", "kramer-p3000", "lightware-lw2", "techly-hdmi"}) {
        SCOPED_TRACE(family);
        const auto m = DialectMatrix::Create(family, {8, 4});
        const QByteArray commands[] = {"1*2!", "#ROUTE 1,2,1\r", "{1@2}", "s 1 av 2!"};
        const QByteArray command = commands[DialectMatrix::Names().indexOf(family)];
        m->feed(command.left(3));
        m->lineIdle();
        m->feed(command.mid(3));
        EXPECT_EQ(m->video(2), 2);
        m->feed(command);
        EXPECT_EQ(m->video(2), 1);
    }
}

TEST(DialectMatrixFaults, BurstsAreDroppedCountingFromThePreviousCommand) {
    const auto m = DialectMatrix::Create("kramer-p3000", {8, 4});
    m->setDropWithin(100);
    QByteArray replies;
    replies += m->feed("#ROUTE 1,1,2\r", 0);
    replies += m->feed("#ROUTE 1,2,3\r", 60);  // dropped
    replies += m->feed("#ROUTE 1,3,4\r", 120); // within 100 ms of the dropped one
    replies += m->feed("#ROUTE 1,4,5\r", 230);
    EXPECT_EQ(replies, "~01@ROUTE 1,1,2\r\n~01@ROUTE 1,4,5\r\n");
    EXPECT_EQ(routes(*m), (QList<QByteArray>{"2/1", "2/2", "3/3", "5/4"}));
}

TEST(DialectMatrixFaults, FrontPanelChangesTakeTheOutputsInTurnAndExtronSaysQik) {
    for (const QString& family : DialectMatrix::Names()) {
        SCOPED_TRACE(family.toStdString());
        const auto m = DialectMatrix::Create(family, {3, 4}); // power-on 1 2 3 1
        int output = 0;
        QByteArray said;
        for (const int expected : {1, 2, 3, 4, 1}) {
            said += m->frontPanelChange(&output);
            EXPECT_EQ(output, expected);
        }
        EXPECT_EQ(routes(*m), (QList<QByteArray>{"3/3", "3/3", "1/1", "2/2"}));
        EXPECT_EQ(said, family == "extron-sis" ? QByteArray("Qik\r\n").repeated(5) : "");
    }
}
