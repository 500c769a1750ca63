#include "SessionState.h"

#include "MatrixService.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"

#include <algorithm>

namespace ostrel {

namespace {
// The speeds of the record's speed choice, in its order.
constexpr int kBaudRates[] = {4800, 9600, 19200};
constexpr int kInitialBaudRate = 9600;
constexpr int kComPorts = 8;
} // namespace

SessionState SessionState::restore() {
    return SessionState(systemData());
}

SessionState SessionState::reread() {
    systemData() = SystemData();
    LoadSystemData();
    return restore();
}

QString SessionState::portName() const {
    const int index = record_.ComPortIndex();
    return index >= 0 && index < kComPorts ? "COM" + QString::number(index + 1) : QString();
}

int SessionState::baudRate() const {
    const int index = record_.BaudRateIndex();
    return index >= 0 && index < int(std::size(kBaudRates)) ? kBaudRates[index] : kInitialBaudRate;
}

MatrixDimensions SessionState::dimensions() const {
    return {std::clamp(record_.Inputs(), 2, 128), std::clamp(record_.Outputs(), 2, 128)};
}

QByteArray SessionState::deviceIdText() const {
    const char id = record_.DeviceId();
    return id ? QByteArray(1, id) : QByteArray();
}

void SessionState::handTo(MatrixService& service) const {
    service.router().setDimensions(dimensions(), Trim(record_.MtrxKind()));
    service.router().setDeviceIdText(deviceIdText());
    service.link().setSerialLink(record_.SerialLink());
    service.link().setBaudRate(baudRate());
}

SystemData SessionState::collect(const MatrixService& service,
                                 const std::optional<WindowControls>& window) const {
    // What an owner holds as it was handed over leaves the stored bytes as they are (a stored
    // value out of range included); what it changed replaces them.
    SystemData d = record_;
    const Router& core = service.router();
    if (!(core.dimensions() == dimensions())) {
        d.setInputs(core.dimensions().inputs);
        d.setOutputs(core.dimensions().outputs);
    }
    if (const QByteArray id = core.deviceIdText(); !id.isEmpty() && id != deviceIdText())
        d.setDeviceId(id[0]);
    if (!window) {
        if (core.model() != Trim(record_.MtrxKind())) d.setMtrxKind(core.model());
        return d;
    }
    d.setSerialLink(service.link().serialLink());
    d.setWindowLeft(window->position.x());
    d.setWindowTop(window->position.y());
    d.setComPortIndex(window->comPortIndex);
    d.setBaudRateIndex(window->baudRateIndex);
    d.setActivePage(static_cast<std::int8_t>(window->activePage));
    d.setOutputPort(window->outputPort);
    d.setInputPort(window->inputPort);
    d.setMtrxKind(window->model);
    d.setCommandText(window->commandText);
    d.setServerName(window->serverName);
    d.setUseAsServer(window->useAsServer);
    return d;
}

bool SessionState::store(const MatrixService& service,
                         const std::optional<WindowControls>& window) {
    const SystemData d = collect(service, window);
    if (!window && d == record_) return true;
    systemData() = d;
    record_ = d;
    return SaveSystemData();
}

} // namespace ostrel
