#pragma once

namespace ostrel {

// Why a command wants the matrix's answer. Replies on the serial line arrive whoever asked; the
// network link brings back the matrix's answer only for a command that asked for one (its answer
// has to be fetched from the server afterwards), and the reason travels with the answer and
// decides what it may change (only the identifier query may set the identifier).
enum class Ask {
    None,       // a switch or anything else whose answer nobody reads
    Identifier, // the status query of "自动获取" beside the identifier (identifier and routing)
    Model,      // the model query
    Routing,    // the status query of "刷新", polling and read-back (routing only)
};

} // namespace ostrel
