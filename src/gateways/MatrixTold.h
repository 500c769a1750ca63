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
        if (dimensions && routing) return {}; // nothing left to learn: no reply read again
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
        return add({model || status, status});
    }

    // Takes in what was told elsewhere; returns what it adds.
    MatrixTold add(const MatrixTold& told) {
        const MatrixTold news{told.dimensions && !dimensions, told.routing && !routing};
        dimensions = dimensions || told.dimensions;
        routing = routing || told.routing;
        return news;
    }
};

} // namespace ostrel
