#include "AboutPage.h"

#include "protocol/TextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>

namespace ostrel {

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
    setObjectName("TabSheet_About");
    Label_AboutTitle = new QLabel("Ostrel", this);
    Label_AboutTitle->setObjectName("Label_AboutTitle");
    Label_AboutTitle->setAlignment(Qt::AlignCenter);
    QFont title("黑体");
    title.setPixelSize(56);
    Label_AboutTitle->setFont(title);
    Label_AboutTitle->setStyleSheet("color: navy;");
    Label_AboutTitle->setGeometry(0, 12, 684, 72);

    Label_AboutVer = new QLabel(tr("版本：2.1.0 [20080425]"), this);
    Label_AboutVer->setObjectName("Label_AboutVer");
    Label_AboutVer->setAlignment(Qt::AlignCenter);
    QFont ver("黑体");
    ver.setPixelSize(24);
    Label_AboutVer->setFont(ver);
    Label_AboutVer->setGeometry(0, 92, 684, 34);

    Memo_About = new QPlainTextEdit(this);
    Memo_About->setObjectName("Memo_About");
    Memo_About->setReadOnly(true);
    Memo_About->setStatusTip(tr("软件说明及公司信息"));
    Memo_About->setAccessibleName(tr("说明"));
    Memo_About->setPlainText(tr("本程序是用于控制音视频矩阵、VGA/RGB矩阵的程序。"));
    Memo_About->setGeometry(20, 140, 644, 272);
}

QString AboutPage::helpFileName() {
    // A translated text, so that each language names its own file ("Help_en.txt" in English).
    return tr("Help.txt");
}

bool AboutPage::loadHelp(const QString& path) {
    // The help of the interface language, where it stands beside the file found.
    const QString translated = QFileInfo(path).dir().filePath(helpFileName());
    QFile file(QFileInfo(translated).isFile() ? translated : path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    QString text = FromGbk(bytes);
    text.replace("\r\n", "\n").replace('\r', '\n');
    if (text.endsWith('\n')) text.chop(1);
    Memo_About->setPlainText(text);
    return true;
}

} // namespace ostrel
