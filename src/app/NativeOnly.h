#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace ostrel {

// Controls that only the program's own protocol has (the identifier, the model query, the
// binary port list). Under another dialect each is disabled, and its hint and what assistive
// technology reads of it say `why`; back under native each is enabled with its own texts again.
// A control whose enabling also depends on something else is refined by its owner afterwards.
void ShowNativeOnly(const QList<QWidget*>& controls, bool native, const QString& why);

} // namespace ostrel
