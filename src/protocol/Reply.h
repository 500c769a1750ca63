#pragma once

#include "CrosspointState.h"

#include <QByteArray>
#include <QList>

// What a chunk received from the matrix means. The window records and shows every chunk; these
// operations decide whether it is a reply and what it changes.
namespace ostrel {

// The longest received text that is kept; further bytes of a chunk are dropped.
inline constexpr int ReplyCapacity = 1024;

// The chunk's bytes before its first NUL, at most ReplyCapacity of them.
QByteArray ReplyText(const QByteArray& chunk);
// The replies in a received text, each through its CR LF; a text of one reply (or of none that
// ends) is itself. Lines of white space alone are left out.
QList<QByteArray> SplitReplies(const QByteArray& text);

struct Reply {
    enum class Kind { None, Model, Status };
    Kind kind = Kind::None;
    char id = 0;       // Status: the identifier of the replying matrix
    QByteArray model;  // Model: up to 16 bytes after "X:", untrimmed
    QByteArray groups; // Status: the routing digits after "X:", trimmed
};

// A text longer than two bytes whose second byte is ":" is a reply: a status reply when its third
// byte is a digit, a model reply otherwise. Anything else is not interpreted.
Reply InterpretReply(const QByteArray& text);

// Reads the two-byte groups of a status reply into `state`, laid out for `outputs` outputs, and
// returns how many groups there were. Group k is the video input of output k; only outputs 1..M
// exist, so later groups are read but not stored, and the audio entries of the outputs reported
// are then set to their video entries. A group that is not a number raises ConvertError naming
// it; the groups before it are stored by then and no audio entry has changed.
int ApplyStatusGroups(const QByteArray& groups, CrosspointState& state, int outputs);

} // namespace ostrel
