// The command builders on any identifier text and any port-list text: the port list against a
// plain reading of its rule (cut at the first space, trim the rest, repeat), and every command
// against its layout.

#include "FuzzCheck.h"
#include "protocol/Commands.h"
#include "protocol/TextUtils.h"

#include <optional>

using namespace ostrel;

namespace {

// A run of digits as a number, or nothing when it is beyond 2147483647.
std::optional<std::int32_t> digitsValue(const QByteArray& digits) {
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 2147483647) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

PortList portListByTheRule(const QByteArray& text) {
    PortList list;
    QByteArray rest = Trim(text);
    if (rest.isEmpty()) return list;
    if (rest.back() == '<' || rest.back() == '[' || rest.back() == '{') list.type = rest.back();
    for (char& c : rest)
        if (c < '0' || c > '9') c = ' ';
    while (!rest.isEmpty()) {
        const qsizetype space = rest.indexOf(' ');
        QByteArray token = space >= 0 ? rest.left(space) : rest;
        rest = space >= 0 ? Trim(rest.mid(space + 1)) : QByteArray();
        if (token.isEmpty()) continue;
        if (const auto value = digitsValue(token)) list.numbers.append(*value);
    }
    // The command takes the first 256 pairs.
    if (list.numbers.size() > PortList::MaxNumbers) list.numbers.resize(PortList::MaxNumbers);
    if (list.numbers.size() % 2) list.numbers.removeLast();
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Three bytes choose the ports and the length of the identifier text; the rest is split into
    // the identifier text and the port-list text.
    const int output = data[0];
    const int input = data[1];
    const QByteArray rest = fuzz::input(data + 3, size - 3);
    const QByteArray idText = rest.left(data[2] % 8);
    const QByteArray text = rest.mid(idText.size());

    const QByteArray id = DeviceIdByte(idText);
    FUZZ_CHECK(id.size() <= 1);
    FUZZ_CHECK(id.isEmpty() == Trim(idText).isEmpty());
    if (!id.isEmpty()) FUZZ_CHECK(id[0] == Trim(idText)[0]);

    const PortList list = ParsePortList(text);
    const PortList expected = portListByTheRule(text);
    FUZZ_CHECK(list.numbers == expected.numbers);
    FUZZ_CHECK(list.type == expected.type);
    FUZZ_CHECK(list.numbers.size() % 2 == 0 && list.numbers.size() <= PortList::MaxNumbers);

    const QByteArray command = PortListCommand(id, text);
    if (list.numbers.isEmpty()) {
        FUZZ_CHECK(command.isEmpty());
    } else {
        FUZZ_CHECK(command.size() == id.size() + list.numbers.size() + (list.type ? 1 : 0) + 1);
        FUZZ_CHECK(command.startsWith(id) && command.endsWith('#'));
        for (qsizetype k = 0; k < list.numbers.size(); ++k)
            FUZZ_CHECK(static_cast<std::uint8_t>(command[id.size() + k]) == list.numbers[k] % 256);
        if (list.type) FUZZ_CHECK(command[command.size() - 2] == list.type);
    }

    for (const char type : {TypeVideoAudio, TypeVideoOnly, TypeVgaOnly, TypeAudioOnly}) {
        const QByteArray sw = CharSwitchCommand(id, output, input, type);
        FUZZ_CHECK(sw == id + QByteArray::number(100 + output % 100).mid(1) + type +
                             QByteArray::number(100 + input % 100).mid(1) + '!');
    }
    FUZZ_CHECK(SetIdCommand(id) == "*" + id + "!");
    return 0;
}
