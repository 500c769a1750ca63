#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace ostrel {

class TForm1;

// The page "预案管理": the preset list, its item editor, the preset files and the scheduler.
class PresetPage : public QWidget {
    Q_OBJECT
public:
    PresetPage(TForm1& form, QWidget* parent = nullptr);

    // Start-up: the list headers, then the preset file.
    void WritePresetHeaders();
    void LoadPresetFile(const QString& path);
    QString PresetFileName() const { return presetFileName_; }

private:
    TForm1& form_;
    QString presetFileName_;
};

} // namespace ostrel
