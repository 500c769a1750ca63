#pragma once

#include "protocol/Dialect.h"
#include "protocol/Reply.h"

#include <QByteArray>

namespace ostrel {

// What the matrix itself has said of itself since the start: its dimensions (a model or a status
// reply) and its routing (a status reply). Until it has, the dimensions this program starts with
// and every route it holds are guesses, and a gateway keeps them to itself.
struct MatrixTold {
    bool dimensions = false;
    bool routing = false;

    // Takes in a text the matrix sent (one chunk, which may hold several replies); returns what
    // it told that was not known before.
    // `dialect` is the one the matrix speaks: a matrix of another family is never asked for its
    // model (its dimensions are the operator's), and a route it reports tells its routing.
    MatrixTold learn(const QByteArray& text, const Dialect& dialect) {
        bool model = false, status = false;
        if (!dialect.isNative()) {
            using Kind = Dialect::Reading::Kind;
            for (const QByteArray& line : text.split('\n'))
                for (const QByteArray& part : line.split('\r')) {
                    const Kind kind = dialect.read(part).kind;
                    status = status || kind == Kind::Route || kind == Kind::List;
                }
        } else {
            for (const QByteArray& reply : SplitReplies(text)) {
                const Reply::Kind kind = InterpretReply(reply).kind;
                model = model || kind == Reply::Kind::Model;
                status = status || kind == Reply::Kind::Status;
            }
        }
        const MatrixTold news{(model || status) && !dimensions, status && !routing};
        dimensions = dimensions || model || status;
        routing = routing || status;
        return news;
    }
};

} // namespace ostrel
