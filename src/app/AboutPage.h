#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace ostrel {

// The page "说明".
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);
    // Replaces the built-in text with the lines of a help file; false when it cannot be read.
    bool loadHelp(const QString& path);

    QLabel* Label_AboutTitle;
    QLabel* Label_AboutVer;
    QPlainTextEdit* Memo_About;
};

} // namespace ostrel
