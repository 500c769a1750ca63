#pragma once

class QSettings;

namespace ostrel {

struct Options;

// What the packaged service runs as root before it starts (--server --http-token-file FILE): the
// browser panel's token kept in FILE, readable by its owner only, and its digest in `store`, the
// settings file the service reads. The first start of a service with the panel on makes the token
// and says in one line where it is; nothing is done while the panel is off. With a state
// directory the digest goes to its state file, which the service reads over `store`. Returns the exit
// status: 0, or 1 when the file or the settings cannot be written.
int PrepareWebTokenFile(const Options& options, QSettings& store);

} // namespace ostrel
