#include "Commands.h"

#include "TextUtils.h"

namespace ostrel {

QByteArray DeviceIdByte(const QByteArray& idText) {
    return Trim(idText).left(1);
}

QByteArray CharSwitchCommand(const QByteArray& id, int output, int input, char type) {
    // Every switch of the program builds one: written straight, the number formatting of
    // FormatNumber would cost more than the rest of the switch.
    if (output < 0 || output > 99 || input < 0 || input > 99)
        return id + FormatNumber(output, Fill::Zeros, 2) + type +
               FormatNumber(input, Fill::Zeros, 2) + '!';
    QByteArray command;
    command.reserve(id.size() + 6);
    command.append(id);
    const char text[6] = {char('0' + output / 10), char('0' + output % 10), type,
                          char('0' + input / 10),  char('0' + input % 10),  '!'};
    command.append(text, 6);
    return command;
}

RouteCommand CellSwitchCommand(const QByteArray& id, int output, int input, char type) {
    if (output <= LargestTwoDigitPort && input <= LargestTwoDigitPort)
        return {CharSwitchCommand(id, output, input, type), false};
    if (type == TypeVgaOnly) return {};
    QByteArray command = id;
    command.append(static_cast<char>(output & 0xFF));
    command.append(static_cast<char>(input & 0xFF));
    command.append(type);
    command.append('#');
    return {command, true};
}

PortList ParsePortList(const QByteArray& text) {
    PortList list;
    QByteArray digits = Trim(text);
    if (digits.isEmpty()) return list;
    const char last = digits.back();
    if (last == TypeVideoAudio || last == TypeVideoOnly || last == TypeAudioOnly) list.type = last;
    DigitsToSpaces(digits);

    // Every separator is now a space and every token a run of digits, so walking the runs gives
    // the tokens in order; only a run too long for 32 bits fails to convert.
    const qsizetype size = digits.size();
    qsizetype pos = 0;
    while (pos < size && list.numbers.size() < PortList::MaxNumbers) {
        while (pos < size && digits[pos] == ' ')
            ++pos;
        const qsizetype start = pos;
        while (pos < size && digits[pos] != ' ')
            ++pos;
        if (pos == start) break;
        if (const auto number = TryStrToInt(digits.mid(start, pos - start)))
            list.numbers.append(*number);
    }
    if (list.numbers.size() % 2 != 0) list.numbers.removeLast();
    return list;
}

QByteArray PortListCommand(const QByteArray& id, const QByteArray& text) {
    return PortListCommand(id, ParsePortList(text));
}

QByteArray PortListCommand(const QByteArray& id, const PortList& list) {
    if (list.numbers.isEmpty()) return {};
    QByteArray command = id;
    command.reserve(id.size() + list.numbers.size() + 2);
    for (const std::int32_t number : list.numbers)
        command.append(static_cast<char>(static_cast<std::uint32_t>(number) & 0xFF));
    if (list.type) command.append(list.type);
    command.append('#');
    return command;
}

std::optional<ReadSwitch> ReadSwitchCommand(const QByteArray& command, const QByteArray& id) {
    if (!command.startsWith(id)) return std::nullopt;
    const QByteArrayView body = QByteArrayView(command).sliced(id.size());
    const auto digit = [&](qsizetype at) { return body[at] >= '0' && body[at] <= '9'; };
    const auto number = [&](qsizetype at) { return (body[at] - '0') * 10 + (body[at + 1] - '0'); };
    ReadSwitch read;
    if (body.size() == 6 && body.back() == '!') {
        const char type = body[2];
        if (!digit(0) || !digit(1) || !digit(3) || !digit(4)) return std::nullopt;
        if (type != TypeVideoAudio && type != TypeVideoOnly && type != TypeAudioOnly &&
            type != TypeVgaOnly)
            return std::nullopt;
        read.type = type;
        read.routes.append({number(0), number(3)});
        return read;
    }
    if (body.size() < 3 || body.back() != '#') return std::nullopt;
    QByteArrayView pairs = body.chopped(1);
    // Pairs are even: an odd count ends with the type character.
    if (pairs.size() % 2 == 1) {
        const char type = pairs.back();
        if (type != TypeVideoAudio && type != TypeVideoOnly && type != TypeAudioOnly)
            return std::nullopt;
        read.type = type;
        pairs.chop(1);
    }
    if (pairs.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        read.routes.append({static_cast<unsigned char>(pairs[i]),
                            static_cast<unsigned char>(pairs[i + 1])});
    return read;
}

QByteArray SetIdCommand(const QByteArray& id) {
    return '*' + id + '!';
}

} // namespace ostrel
