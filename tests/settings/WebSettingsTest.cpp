// The browser panel's group of the settings file: tokens from the system's random source, a port
// only when it is one, and nothing of it in the record.

#include "settings/WebSettings.h"
#include "settings/DataU.h"
#include "support/TestStore.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(WebSettings, TokensAreLongRandomAndKeptBesideTheRecord) {
    test::TestStore store;
    InitSystemData();
    SaveSystemData();
    const QByteArray record =
        QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray();

    const QByteArray a = WebSettings::NewToken(), b = WebSettings::NewToken();
    EXPECT_EQ(a.size(), 43);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QByteArray::fromBase64Encoding(a, QByteArray::Base64UrlEncoding |
                                                      QByteArray::AbortOnBase64DecodingErrors));
    WebSettings web;
    web.tokenDigest = WebSettings::Digest(a);
    EXPECT_EQ(web.tokenDigest.size(), 43); // SHA-256, base64url
    EXPECT_NE(web.tokenDigest, WebSettings::Digest(b));
    ASSERT_TRUE(web.saveTokenStored());
    EXPECT_EQ(WebSettings::loadStored().tokenDigest, web.tokenDigest);
    EXPECT_EQ(WebSettings::loadStored().port, -1);
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray(),
              record);
}

TEST(WebSettings, HandEditedValuesThatDoNotFitAreIgnored) {
    struct Case {
        const char* port;
        QByteArray digest;
        int expectedPort;
        QByteArray expectedDigest;
    } cases[] = {
        {"8080", WebSettings::Digest("a"), 8080, WebSettings::Digest("a")},
        {" 0 ", "  " + WebSettings::Digest("b") + "  ", 0, WebSettings::Digest("b")},
        {"65536", "short", -1, ""},                            // no digest: a token is made anew
        {"http", WebSettings::Digest("c").left(40), -1, ""},   // cut short
        {"1", WebSettings::Digest("d").replace(0, 1, "*"), 1, ""}, // not base64url
    };
    for (const Case& c : cases) {
        test::TestStore store;
        {
            QSettings file(store.file(), QSettings::IniFormat);
            file.setValue("web/Port", c.port);
            file.setValue("web/TokenDigest", QString::fromLatin1(c.digest));
        }
        const WebSettings web = WebSettings::loadStored();
        EXPECT_EQ(web.port, c.expectedPort) << c.port;
        EXPECT_EQ(web.tokenDigest, c.expectedDigest) << c.digest.constData();
    }
}
