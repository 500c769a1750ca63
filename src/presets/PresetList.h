#pragma once

#include <QByteArray>
#include <QList>

namespace ostrel {

struct PresetEntry {
    QByteArray name;
    QByteArray routing;
    QByteArray schedule;
    bool operator==(const PresetEntry&) const = default;
};

} // namespace ostrel
