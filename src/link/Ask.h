#pragma once

namespace ostrel {

// Why a command wants the matrix's answer. Replies on the serial line arrive whoever asked; the
// network link brings back the server's reply only for a command that asked for one, and the
// reason decides what the answer may change (only the identifier query may set the identifier).
enum class Ask { None, Identifier, Model, Routing };

} // namespace ostrel
