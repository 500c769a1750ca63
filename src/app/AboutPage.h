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
    // Replaces the built-in text with the lines of a help file (GBK text); false when it cannot
    // be read. The help of the interface language is taken when it stands beside `path`.
    bool loadHelp(const QString& path);
    // The name of the help file in the interface language: "Help.txt" in Chinese.
    static QString helpFileName();

    QLabel* Label_AboutTitle;
    QLabel* Label_AboutVer;
    QPlainTextEdit* Memo_About;
};

} // namespace ostrel
