// Port names as CSV: awkward names survive a round trip, hand-made files in the usual spellings
// are read, and every kind of bad row refuses the whole file, naming its line.

#include "settings/PortNamesCsv.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
// Builds one set of names that needs every quoting rule at once: commas and doubled quotes, a bare
// LF, a CRLF, spaces at both ends, characters outside the basic plane, and one lock, so a single
// write and read covers them all.
PortNames awkward() {
    PortNames names;
    names.inputs = {{1, "Camera, \"left\""},
                    {8, "Line\nbreak"},
                    {9, "CR\r\nLF"},
                    {12, " padded "},
                    {128, QString::fromUtf8("🎥 Kamera ä € ; 摄像机")}};
    // The name of 'x' is exactly MaxNameLength long, so it must be accepted; the bad-row cases
    // below show that one character more is refused.
    names.outputs = {{4, "Projector left"}, {2, QString(PortNames::MaxNameLength, 'x')}};
    names.lockedOutputs = {4};
    return names;
}
} // namespace

TEST(PortNamesCsv, AwkwardNamesRoundTrip) {
    const PortNames names = awkward();
    const QByteArray file = PortNamesCsv::write(names);
    // The header comes first and rows end in CRLF; a name holding a comma or quotes is wrapped in
    // quotes with each inner quote doubled.
    EXPECT_TRUE(file.startsWith("kind,port,name\r\nin,1,\"Camera, \"\"left\"\"\"\r\n"));
    // Spaces at the ends also force quotes, so a reader that trims unquoted fields still gets them
    // back.
    EXPECT_TRUE(file.contains("in,12,\" padded \"\r\n"));
    // A plain name is written without quotes.
    EXPECT_TRUE(file.contains("out,4,Projector left\r\n"));

    const PortNamesCsv::Result back = PortNamesCsv::read(file);
    // Stops here rather than dereference an empty result, and prints the problem and line that
    // read reported.
    ASSERT_TRUE(back.names) << int(back.problem) << " line " << back.line;
    EXPECT_EQ(back.names->inputs, names.inputs);
    EXPECT_EQ(back.names->outputs, names.outputs);
    EXPECT_TRUE(back.names->lockedOutputs.isEmpty()); // locks stay with the workstation
}

TEST(PortNamesCsv, ReadsHandMadeFiles) {
    // A byte order mark, LF line ends, blank lines, an empty name and no final line end.
    const QByteArray file = "\xEF\xBB\xBFkind,port,name\n\nin,2,Camera 2\nout,3,\nout,4,"
                            "\"Projector\nleft\"\n\nin,5,\xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA";
    const PortNamesCsv::Result r = PortNamesCsv::read(file);
    ASSERT_TRUE(r.names) << int(r.problem) << " line " << r.line;
    // The row for input 5 has no line end after it and is still read.
    EXPECT_EQ(r.names->inputs,
              (QMap<int, QString>{{2, "Camera 2"}, {5, QString::fromUtf8("摄像机")}}));
    // Output 3 has an empty name, and it is read as no name at all rather than stored as an empty
    // one.
    EXPECT_EQ(r.names->outputs, (QMap<int, QString>{{4, "Projector\nleft"}}));

    // A header alone is a valid file that holds no names.
    const PortNamesCsv::Result empty = PortNamesCsv::read("kind,port,name\r\n");
    ASSERT_TRUE(empty.names);
    EXPECT_TRUE(empty.names->inputs.isEmpty() && empty.names->outputs.isEmpty());
}

TEST(PortNamesCsv, RefusesTheWholeFileAtTheFirstBadRow) {
    using P = PortNamesCsv::Problem;
    struct Case {
        const char* what;
        QByteArray file;
        P problem;
        int line;
    };
    const QByteArray head = "kind,port,name\r\nin,1,Camera 1\r\n";
    const Case cases[] = {
        {"empty file", "", P::BadHeader, 1},
        {"other header", "type,port,name\r\nin,1,a\r\n", P::BadHeader, 1},
        {"header missing", "in,1,Camera\r\n", P::BadHeader, 1},
        {"unknown kind", head + "input,2,Camera 2\r\n", P::UnknownKind, 3},
        {"port 0", head + "out,0,Zero\r\n", P::PortOutOfRange, 3},
        {"port 129", head + "out,129,Beyond\r\n", P::PortOutOfRange, 3},
        {"port no number", head + "in,two,Camera\r\n", P::PortOutOfRange, 3},
        {"name too long", head + "in,2," + QByteArray(PortNames::MaxNameLength + 1, 'n') + "\r\n",
         P::NameTooLong, 3},
        {"two fields", head + "in,2\r\n", P::BadRow, 3},
        {"unquoted comma", head + "in,2,Camera, left\r\n", P::BadRow, 3},
        {"quote never closes", head + "in,2,\"Camera\r\nin,3,x\r\n", P::BadRow, 3},
        {"text after a quote", head + "in,2,\"Camera\"x\r\n", P::BadRow, 3},
        {"not UTF-8", head + "in,2,\xC9\xE3\xCF\xF1\xBB\xFA\r\n", P::BadRow, 3},
        {"same port twice", head + "in,1,Again\r\n", P::Duplicate, 3},
        // A name over several lines counts from the line where its row begins.
        {"after a multi-line name", head + "out,1,\"a\nb\nc\"\r\nout,200,x\r\n",
         P::PortOutOfRange, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PortNamesCsv::Result r = PortNamesCsv::read(c.file);
        EXPECT_FALSE(r.names);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_EQ(r.line, c.line);
    }
}
