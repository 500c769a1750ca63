#include "WebPanelDialog.h"

#include "Notifier.h"
#include "service/MatrixService.h"
#include "settings/RegUtil.h"
#include "settings/WebSettings.h"

#include <QGridLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>

namespace ostrel {

QStringList WebPanelDialog::ReachableUrls(const QHostAddress& bind, quint16 port,
                                          const QList<QHostAddress>& local) {
    const auto url = [port](const QHostAddress& host) {
        return host.protocol() == QAbstractSocket::IPv6Protocol
                   ? QStringLiteral("http://[%1]:%2/").arg(host.toString()).arg(port)
                   : QStringLiteral("http://%1:%2/").arg(host.toString()).arg(port);
    };
    const bool anyV4 = bind == QHostAddress::AnyIPv4 || bind == QHostAddress::Any;
    const bool anyV6 = bind == QHostAddress::AnyIPv6 || bind == QHostAddress::Any;
    if (!anyV4 && !anyV6) return {url(bind)};
    // Listening on every address, the panel is reached at each of this machine's: the ones other
    // machines can use first, this machine's own last. A link-local IPv6 address needs its
    // interface named, which a browser's address cannot carry.
    QStringList outside;
    QStringList own;
    for (const QHostAddress& address : local) {
        const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        if ((v4 && !anyV4) || (v6 && !anyV6) || (!v4 && !v6)) continue;
        if (address.isLinkLocal()) continue;
        (address.isLoopback() ? own : outside) << url(address);
    }
    outside.removeDuplicates();
    own.removeDuplicates();
    return outside + own;
}

WebPanelDialog::WebPanelDialog(MatrixService& service, QWidget* parent)
    : QDialog(parent), service_(service) {
    setObjectName("WebPanelDialog");
    setWindowTitle(tr("网页面板"));
    auto* grid = new QGridLayout(this);
    Label_WebState = new QLabel(this);
    Label_WebState->setObjectName("Label_WebState");
    Label_WebState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label_WebState->setWordWrap(true);
    grid->addWidget(Label_WebState, 0, 0, 1, 3);
    auto* tokenLabel = new QLabel(tr("新令牌："), this);
    Edit_WebToken = new QLineEdit(this);
    Edit_WebToken->setObjectName("Edit_WebToken");
    Edit_WebToken->setReadOnly(true);
    Edit_WebToken->setMinimumWidth(360);
    Edit_WebToken->setPlaceholderText(tr("令牌只在生成时显示这一次"));
    tokenLabel->setBuddy(Edit_WebToken);
    grid->addWidget(tokenLabel, 1, 0);
    grid->addWidget(Edit_WebToken, 1, 1, 1, 2);
    Button_NewToken = new QPushButton(tr("新令牌"), this);
    Button_NewToken->setObjectName("Button_NewToken");
    Button_NewToken->setStatusTip(tr("生成新的访问令牌；旧令牌和用它登录的浏览器立即失效"));
    Button_Close = new QPushButton(tr("关闭"), this);
    Button_Close->setObjectName("Button_Close");
    Button_Close->setDefault(true);
    grid->addWidget(Button_NewToken, 2, 1, Qt::AlignRight);
    grid->addWidget(Button_Close, 2, 2);
    connect(Button_NewToken, &QPushButton::clicked, this, &WebPanelDialog::makeNewToken);
    connect(Button_Close, &QPushButton::clicked, this, &QDialog::accept);
    connect(&service_, &MatrixService::webListening, this, &WebPanelDialog::refresh);
    refresh();
}

void WebPanelDialog::refresh() {
    const auto& options = service_.webOptions();
    if (!options) {
        Label_WebState->setText(
            tr("网页面板未开启：用 --http 端口 启动本程序，或在设置文件的 [web] 中设定 Port。"));
        return;
    }
    if (service_.isWebListening()) {
        Label_WebState->setText(tr("网页面板正在监听：%1")
                                    .arg(ReachableUrls(options->listen.bind, service_.webPort(),
                                                       QNetworkInterface::allAddresses())
                                             .join(QLatin1Char('\n'))));
        return;
    }
    Label_WebState->setText(tr("网页面板未在监听：它随“作为矩阵控制服务器”一起运行（端口 %1）。")
                                .arg(options->listen.port));
}

bool WebPanelDialog::makeNewToken() {
    WebSettings web = WebSettings::loadStored();
    const QByteArray token = WebSettings::NewToken();
    web.tokenDigest = WebSettings::Digest(token);
    if (!web.saveTokenStored()) {
        Edit_WebToken->clear();
        notifier().showError(tr("无法保存新令牌到 %1，旧令牌仍然有效。").arg(RegUtil::StoreFile()));
        return false;
    }
    service_.replaceWebToken(web.tokenDigest);
    Edit_WebToken->setText(QString::fromLatin1(token));
    Edit_WebToken->selectAll();
    Edit_WebToken->setFocus();
    refresh();
    return true;
}

} // namespace ostrel
