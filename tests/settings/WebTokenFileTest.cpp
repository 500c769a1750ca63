// The service's token file: made readable by its owner only when missing, taken as it is when it
// holds a token, refused when it holds something else; the settings get the digest of what the
// file holds, and nothing else.

#include "settings/WebSettings.h"
#include "settings/WebTokenFile.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using Outcome = WebTokenFile::Outcome;

namespace {

unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

QByteArray storedDigest(test::TestStore& store) {
    QSettings file(store.file(), QSettings::IniFormat);
    return WebSettings::load(file).tokenDigest;
}

TEST(WebTokenFile, MadeOnceReadableByItsOwnerOnlyAndItsDigestStored) {
    test::TestStore store;
    QTemporaryDir dir;
    const QString path = dir.filePath("etc/ostrel/web-token"); // its folder made too
    QSettings settings(store.file(), QSettings::IniFormat);

    const WebTokenFile made = WebTokenFile::ensure(path, settings);
    ASSERT_EQ(made.outcome, Outcome::Made) << made.reason.toStdString();
    EXPECT_EQ(modeOf(path), 0600u);
    const QByteArray line = test::readFile(path);
    ASSERT_TRUE(line.endsWith('\n'));
    const QByteArray token = line.chopped(1);
    EXPECT_EQ(token.size(), 43);
    EXPECT_EQ(storedDigest(store), WebSettings::Digest(token));
    EXPECT_FALSE(test::readFile(store.file()).contains(token));
    EXPECT_FALSE(QFile::exists(path + ".new"));

    const WebTokenFile again = WebTokenFile::ensure(path, settings);
    EXPECT_EQ(again.outcome, Outcome::Kept);
    EXPECT_EQ(test::readFile(path), line);
}

TEST(WebTokenFile, WhatTheFileHoldsDecides) {
    const struct {
        const char* probe;
        QByteArray contents; // nullptr: no file
        unsigned mode;
        Outcome outcome;
        bool digestOfContents; // the settings end with the digest of the trimmed contents
    } cases[] = {
        {"an empty file gets a token", "", 0600, Outcome::Made, false},
        {"a token written by hand signs in", "my-own-token\n", 0600, Outcome::Adopted, true},
        {"blanks around it do not count", "  my-own-token \r\n", 0600, Outcome::Adopted, true},
        {"a token others could read is taken and hidden", "my-own-token\n", 0644,
         Outcome::Adopted, true},
        {"two words are no token", "my own token\n", 0600, Outcome::Failed, false},
        {"nor is a line of other bytes", "\xE4\xBB\xA4\xE7\x89\x8C\n", 0600, Outcome::Failed,
         false},
        {"nor a file of many lines", "a\nb\n", 0600, Outcome::Failed, false},
        {"nor 257 bytes", QByteArray(257, 'x'), 0600, Outcome::Failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        test::TestStore store;
        QTemporaryDir dir;
        const QString path = dir.filePath("web-token");
        test::writeFile(path, c.contents);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        QSettings settings(store.file(), QSettings::IniFormat);
        const WebTokenFile result = WebTokenFile::ensure(path, settings);
        EXPECT_EQ(result.outcome, c.outcome) << result.reason.toStdString();
        if (c.outcome == Outcome::Failed) {
            EXPECT_FALSE(result.reason.isEmpty());
            EXPECT_EQ(test::readFile(path), c.contents); // someone's other file stays as it is
            EXPECT_TRUE(storedDigest(store).isEmpty());
            continue;
        }
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(result.madePrivate, c.mode != 0600);
        const QByteArray token = test::readFile(path).trimmed();
        if (c.digestOfContents) EXPECT_EQ(token, c.contents.trimmed());
        EXPECT_EQ(storedDigest(store), WebSettings::Digest(token));
    }
}

// A token made anew for the service replaces its file's, privately, and is the one the service's
// next start keeps rather than bringing back the old one.
TEST(WebTokenFile, ReplacedTokenIsTheOneTheNextStartKeeps) {
    test::TestStore store;
    QTemporaryDir dir;
    const QString path = dir.filePath("web-token");
    test::writeFile(path, "old-token\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const QByteArray token = WebSettings::NewToken();
    ASSERT_EQ(WebTokenFile::replace(path, token), QString());
    EXPECT_EQ(test::readFile(path), token + '\n');
    EXPECT_EQ(modeOf(path), 0600u);
    {
        QSettings settings(store.file(), QSettings::IniFormat);
        WebSettings web;
        web.tokenDigest = WebSettings::Digest(token);
        web.saveToken(settings);
    }
    QSettings settings(store.file(), QSettings::IniFormat);
    EXPECT_EQ(WebTokenFile::ensure(path, settings).outcome, Outcome::Kept);
    EXPECT_EQ(storedDigest(store), WebSettings::Digest(token));

    EXPECT_FALSE(WebTokenFile::replace(dir.filePath("web-token/inside"), token).isEmpty())
        << "a file where the folder should be";
}

TEST(WebTokenFile, NothingIsWrittenWhereItCannotBe) {
    QTemporaryDir dir;
    // A folder where the file should be.
    {
        test::TestStore store;
        QSettings settings(store.file(), QSettings::IniFormat);
        ASSERT_TRUE(QDir().mkpath(dir.filePath("a-folder")));
        EXPECT_EQ(WebTokenFile::ensure(dir.filePath("a-folder"), settings).outcome,
                  Outcome::Failed);
        EXPECT_TRUE(storedDigest(store).isEmpty());
    }
    // Settings that cannot be written (their folder is a file, which stops root too): the token
    // made stays in its file, for the next start to store.
    {
        test::writeFile(dir.filePath("not-a-folder"), "");
        const QString settingsFile = dir.filePath("not-a-folder/Korvane.conf");
        QSettings settings(settingsFile, QSettings::IniFormat);
        const QString path = dir.filePath("web-token");
        const WebTokenFile result = WebTokenFile::ensure(path, settings);
        EXPECT_EQ(result.outcome, Outcome::Failed);
        EXPECT_TRUE(result.reason.contains(settingsFile)) << result.reason.toStdString();
        EXPECT_EQ(test::readFile(path).size(), 44);
    }
}

} // namespace
