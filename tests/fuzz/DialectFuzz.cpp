// A dialect file as a user may write it, and whatever a matrix may answer: the reader either takes
// the file or names its mistakes, each on a line the file has; a dialect it takes writes every
// mode it has in batches of its size, each ended as it says; reading replies and commands back
// never fails, whatever they hold.

#include "FuzzCheck.h"
#include "protocol/Dialect.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray all = fuzz::input(data, size);
    // The file, then after a NUL what the matrix says.
    const qsizetype nul = all.indexOf('\0');
    const QByteArray file = nul < 0 ? all : all.left(nul);
    const QByteArray replies = nul < 0 ? QByteArray() : all.mid(nul + 1);

    QList<DialectMistake> mistakes;
    const std::shared_ptr<const Dialect> dialect = Dialect::Parse(file, &mistakes);
    FUZZ_CHECK(!dialect == !mistakes.isEmpty());
    const qsizetype lines = file.count('\n') + 1;
    for (const DialectMistake& m : mistakes)
        FUZZ_CHECK(m.line >= 0 && m.line <= lines && !m.text.isEmpty());
    if (!dialect) return 0;
    FUZZ_CHECK(!dialect->name().isEmpty() && !dialect->isNative());

    const QList<Dialect::Route> routes{{1, 2}, {128, 1}, {3, 100}, {7, 7}, {2, 64}};
    bool any = false;
    for (const SwitchMode mode : {SwitchMode::All, SwitchMode::VideoOnly, SwitchMode::VgaOnly,
                                  SwitchMode::AudioOnly}) {
        const QList<QByteArray> commands = dialect->switchCommands(routes, mode);
        if (!dialect->canSwitch(mode)) {
            FUZZ_CHECK(commands.isEmpty());
            continue;
        }
        any = true;
        FUZZ_CHECK(!commands.isEmpty() && commands.size() <= routes.size());
        for (const QByteArray& command : commands) {
            FUZZ_CHECK(!command.isEmpty() && command.endsWith(dialect->ending()));
            (void)dialect->readCommand(command);
        }
    }
    FUZZ_CHECK(any);
    const QList<QByteArray> queries = dialect->queryCommands(16);
    FUZZ_CHECK(queries.isEmpty() != dialect->canQuery());

    for (const QByteArray& line : replies.split('\n')) {
        const Dialect::Reading reading = dialect->read(line);
        if (reading.kind == Dialect::Reading::Kind::Route)
            FUZZ_CHECK(reading.output >= 0 && reading.input >= 0);
        for (const int input : reading.inputs)
            FUZZ_CHECK(input >= 0);
        (void)dialect->readCommand(line);
    }
    return 0;
}
