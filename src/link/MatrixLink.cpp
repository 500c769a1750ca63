#include "MatrixLink.h"

#include "protocol/TextUtils.h"
#include "settings/DataU.h"

namespace ostrel {

MatrixLink::MatrixLink(QObject* parent) : QObject(parent) {}
MatrixLink::~MatrixLink() = default;

void MatrixLink::SubmitCommand(const QByteArray& command, bool binary) {
    QByteArray bytes = command;
    if (binary) {
        sent_.append(HexBytes(command));
    } else {
        sent_.append(command);
        DecodeEscapes(bytes);
    }
    SendToMatrix(bytes);
}

void MatrixLink::SendToMatrix(const QByteArray& bytes) {
    if (systemData().SerialLink()) {
        SendViaSerial(bytes);
        AddLogMsg(bytes, true);
    } else {
        SendViaNetwork(bytes);
    }
}

void MatrixLink::SendViaSerial(const QByteArray&) {}
void MatrixLink::SendViaNetwork(const QByteArray&) {}

void MatrixLink::AddLogMsg(const QByteArray& line, bool sent) {
    TrafficView& view = sent ? sent_ : recv_;
    view.trim(200, 190);
    view.append(line);
}

bool MatrixLink::OpenPort(const QString&) { return false; }
bool MatrixLink::ReopenAtSpeed(int) { return false; }
bool MatrixLink::isPortOpen() const { return false; }

} // namespace ostrel
