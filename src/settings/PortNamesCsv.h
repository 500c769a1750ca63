#pragma once

#include "PortNames.h"

#include <QByteArray>
#include <optional>

namespace ostrel {

// Port names as a CSV file for installers who set up many workstations alike: UTF-8, the header
// "kind,port,name", then one row per named port, kind "in" or "out". Locks stay with the
// workstation and are not in the file.
struct PortNamesCsv {
    enum class Problem {
        None,
        BadHeader,      // the first line is not kind,port,name
        BadRow,         // not three fields, a quote that does not close, or not UTF-8
        UnknownKind,    // kind other than in / out
        PortOutOfRange, // port not a number from 1 to PortNames::MaxPort
        NameTooLong,    // more than PortNames::MaxNameLength characters
        Duplicate,      // the same kind and port named twice
    };
    struct Result {
        std::optional<PortNames> names; // set only when the whole file was read
        Problem problem = Problem::None;
        int line = 0; // the line where the refused row begins, counted from 1
    };

    // Named inputs, then named outputs, by port; fields quoted where they hold a comma, a quote,
    // a line end or leading or trailing blanks; CR LF line ends.
    static QByteArray write(const PortNames& names);
    // All or nothing: the first row that cannot be taken refuses the whole file. A UTF-8 byte
    // order mark and blank lines are accepted; an empty name leaves its port unnamed.
    static Result read(const QByteArray& file);
};

} // namespace ostrel
