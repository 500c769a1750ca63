#include "NativeOnly.h"

#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace ostrel {

namespace {
// A control's own hint and description while another text stands in for them.
constexpr const char* OwnTexts = "ostrelNativeOnlyTexts";
} // namespace

void ShowNativeOnly(const QList<QWidget*>& controls, bool native, const QString& why) {
    for (QWidget* control : controls) {
        const QVariant own = control->property(OwnTexts);
        if (native) {
            if (own.isValid()) {
                const QStringList texts = own.toStringList();
                control->setStatusTip(texts.value(0));
                control->setAccessibleDescription(texts.value(1));
                control->setProperty(OwnTexts, QVariant());
            }
        } else {
            // Kept the first time only: from one dialect to another the own texts stay known.
            if (!own.isValid())
                control->setProperty(
                    OwnTexts, QStringList{control->statusTip(), control->accessibleDescription()});
            control->setStatusTip(why);
            control->setAccessibleDescription(why);
        }
        control->setEnabled(native);
    }
}

} // namespace ostrel
