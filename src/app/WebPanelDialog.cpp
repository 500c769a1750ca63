#include "WebPanelDialog.h"

#include "Notifier.h"
#include "service/MatrixService.h"
#include "settings/RegUtil.h"
#include "settings/UiSettings.h"
#include "settings/WebSettings.h"
#include "web/WebServer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <qrencode.h>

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
    CheckBox_WebOn = new QCheckBox(tr("开启网页面板，端口："), this);
    CheckBox_WebOn->setObjectName("CheckBox_WebOn");
    CheckBox_WebOn->setStatusTip(
        tr("在所给的TCP端口上开启或关闭网页面板，立即生效并保存到设置文件"));
    SpinEdit_WebPort = new QSpinBox(this);
    SpinEdit_WebPort->setObjectName("SpinEdit_WebPort");
    SpinEdit_WebPort->setRange(1, 65535);
    SpinEdit_WebPort->setAccessibleName(tr("网页面板端口"));
    {
        const auto& options = service_.webOptions();
        const int stored = WebSettings::loadStored().port;
        SpinEdit_WebPort->setValue(options ? options->listen.port : stored > 0 ? stored : 8080);
        const QSignalBlocker block(CheckBox_WebOn);
        CheckBox_WebOn->setChecked(options.has_value());
    }
    grid->addWidget(CheckBox_WebOn, 0, 0, 1, 2);
    grid->addWidget(SpinEdit_WebPort, 0, 2);
    connect(CheckBox_WebOn, &QCheckBox::toggled, this, &WebPanelDialog::setPanelOn);
    Label_WebState = new QLabel(this);
    Label_WebState->setObjectName("Label_WebState");
    Label_WebState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label_WebState->setWordWrap(true);
    grid->addWidget(Label_WebState, 1, 0, 1, 3);
    auto* tokenLabel = new QLabel(tr("新令牌："), this);
    Edit_WebToken = new QLineEdit(this);
    Edit_WebToken->setObjectName("Edit_WebToken");
    Edit_WebToken->setReadOnly(true);
    Edit_WebToken->setMinimumWidth(360);
    Edit_WebToken->setPlaceholderText(tr("令牌只在生成时显示这一次"));
    tokenLabel->setBuddy(Edit_WebToken);
    grid->addWidget(tokenLabel, 2, 0);
    grid->addWidget(Edit_WebToken, 2, 1, 1, 2);
    Button_NewToken = new QPushButton(tr("新令牌"), this);
    Button_NewToken->setObjectName("Button_NewToken");
    Button_NewToken->setStatusTip(tr("生成新的访问令牌；旧令牌和用它登录的浏览器立即失效"));
    Button_Close = new QPushButton(tr("关闭"), this);
    Button_Close->setObjectName("Button_Close");
    Button_Close->setDefault(true);
    Label_QrCode = new QLabel(this);
    Label_QrCode->setObjectName("Label_QrCode");
    Label_QrCode->setAlignment(Qt::AlignCenter);
    Label_QrCode->setAccessibleName(tr("登录链接的二维码"));
    Label_QrCode->hide();
    grid->addWidget(Label_QrCode, 3, 0, 1, 3);
    grid->addWidget(Button_NewToken, 4, 1, Qt::AlignRight);
    grid->addWidget(Button_Close, 4, 2);
    connect(Button_NewToken, &QPushButton::clicked, this, &WebPanelDialog::makeNewToken);
    connect(Button_Close, &QPushButton::clicked, this, &QDialog::accept);
    connect(&service_, &MatrixService::webListening, this, &WebPanelDialog::refresh);
    refresh();
}

bool WebPanelDialog::setPanelOn(bool on) {
    const auto fail = [this, on] {
        notifier().showError(tr("无法保存设置文件：%1").arg(RegUtil::StoreFile()));
        const QSignalBlocker block(CheckBox_WebOn);
        CheckBox_WebOn->setChecked(!on);
        return false;
    };
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    if (!on) {
        store.remove("web/Port");
        store.sync();
        if (store.status() != QSettings::NoError) return fail();
        service_.setWebOptions(std::nullopt);
        refresh();
        return true;
    }
    const int port = SpinEdit_WebPort->value();
    store.setValue("web/Port", port);
    store.sync();
    if (store.status() != QSettings::NoError) return fail();
    WebSettings web = WebSettings::load(store);
    // The first start of the panel makes its token, shown here this once.
    QByteArray token;
    if (web.tokenDigest.isEmpty()) {
        token = WebSettings::NewToken();
        web.tokenDigest = WebSettings::Digest(token);
        if (!web.saveTokenStored()) return fail();
    }
    // What the command line set (address, clients, raw commands) stays; only the port is new.
    WebServer::Options options;
    if (const auto& current = service_.webOptions()) {
        options = *current;
    } else {
        options.listen.bind = QHostAddress::AnyIPv4;
        options.api.language = UiSettings::loadStored().language;
    }
    options.listen.port = static_cast<quint16>(port);
    options.api.tokenDigest = web.tokenDigest;
    options.api.adminTokenDigest = web.adminTokenDigest;
    service_.setWebOptions(options);
    refresh();
    if (!token.isEmpty()) showToken(token);
    return true;
}

QImage WebPanelDialog::QrCode(const QByteArray& text, int scale) {
    QRcode* code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
    if (!code) return {};
    constexpr int Quiet = 4; // modules of white around the code
    const int side = (code->width + 2 * Quiet) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // The low bit of each module is its colour.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar* line = image.scanLine((y + Quiet) * scale + dy);
                std::fill_n(line + (x + Quiet) * scale, scale, uchar(0));
            }
        }
    QRcode_free(code);
    return image;
}

QByteArray WebPanelDialog::signInLink(const QByteArray& token) const {
    const auto& options = service_.webOptions();
    if (!options || !service_.isWebListening()) return {};
    const QStringList urls = ReachableUrls(options->listen.bind, service_.webPort(),
                                           QNetworkInterface::allAddresses());
    if (urls.isEmpty()) return {};
    // The fragment never reaches the server nor a proxy's log.
    return urls.first().toLatin1() + "login#token=" + token;
}

void WebPanelDialog::showToken(const QByteArray& token) {
    Edit_WebToken->setText(QString::fromLatin1(token));
    Edit_WebToken->selectAll();
    const QByteArray link = signInLink(token);
    const QImage code = link.isEmpty() ? QImage() : QrCode(link);
    if (code.isNull()) {
        Label_QrCode->clear();
        Label_QrCode->hide();
        return;
    }
    Label_QrCode->setPixmap(QPixmap::fromImage(code));
    Label_QrCode->setToolTip(tr("用手机扫描即可登录网页面板（链接中含有令牌，请勿外传）"));
    Label_QrCode->show();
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
    refresh();
    showToken(token);
    Edit_WebToken->setFocus();
    return true;
}

} // namespace ostrel
