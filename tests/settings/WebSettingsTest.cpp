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
    web.token = a;
    ASSERT_TRUE(web.saveTokenStored());
    EXPECT_EQ(WebSettings::loadStored().token, a);
    EXPECT_EQ(WebSettings::loadStored().port, -1);
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray(),
              record);
}

TEST(WebSettings, HandEditedValuesThatDoNotFitAreIgnored) {
    struct Case {
        const char* port;
        const char* token;
        int expectedPort;
        QByteArray expectedToken;
    } cases[] = {
        {"8080", "0123456789abcdef", 8080, "0123456789abcdef"},
        {" 0 ", "  padded-token-0123456789  ", 0, "padded-token-0123456789"},
        {"65536", "short", -1, ""}, // a token this short would be guessed: made anew
        {"http", "", -1, ""},
    };
    for (const Case& c : cases) {
        test::TestStore store;
        {
            QSettings file(store.file(), QSettings::IniFormat);
            file.setValue("web/Port", c.port);
            file.setValue("web/Token", c.token);
        }
        const WebSettings web = WebSettings::loadStored();
        EXPECT_EQ(web.port, c.expectedPort) << c.port;
        EXPECT_EQ(web.token, c.expectedToken) << c.token;
    }
}
