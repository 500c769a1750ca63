#include "ControlServer.h"

namespace ostrel {

ControlServer::ControlServer(Writer writer, ReplySource reply)
    : writer_(std::move(writer)), reply_(std::move(reply)) {}
ControlServer::~ControlServer() { stop(); }
bool ControlServer::start(quint16) { return false; }
void ControlServer::stop() {}
bool ControlServer::isListening() const { return false; }
quint16 ControlServer::port() const { return 0; }

} // namespace ostrel
