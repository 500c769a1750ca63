// A service's state beside its read-only settings: what it is told at run time is written to the
// state directory and read over the settings file, which is never written.

#include "settings/PortNames.h"
#include "settings/StateStore.h"
#include "settings/WebSettings.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;

namespace {

// STATE_DIRECTORY as a service manager sets it, for the life of a test.
class StateDirectory {
public:
    explicit StateDirectory(const QByteArray& value) : before_(qgetenv("STATE_DIRECTORY")) {
        wasSet_ = qEnvironmentVariableIsSet("STATE_DIRECTORY");
        qputenv("STATE_DIRECTORY", value);
    }
    ~StateDirectory() {
        if (wasSet_)
            qputenv("STATE_DIRECTORY", before_);
        else
            qunsetenv("STATE_DIRECTORY");
    }

private:
    QByteArray before_;
    bool wasSet_ = false;
};

} // namespace

TEST(StateStore, DirectoryIsTheFirstAbsoluteFolderTheManagerGives) {
    test::TestStore store;
    struct Case {
        const char* given;
        const char* directory; // empty: none, state stays in the settings file
    } cases[] = {
        {"", ""},
        {"var/lib/ostrel", ""}, // relative: not the manager's
        {"/var/lib/ostrel", "/var/lib/ostrel"},
        {"/var/lib/ostrel/", "/var/lib/ostrel"},
        {"/var/lib/ostrel/hall-b:/var/lib/other", "/var/lib/ostrel/hall-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const StateDirectory given(c.given);
        EXPECT_EQ(StateStore::Directory(), QString(c.directory));
        EXPECT_EQ(StateStore::IsSeparate(), *c.directory != 0);
        EXPECT_EQ(StateStore::File(), *c.directory ? QString(c.directory) + "/settings.conf"
                                                   : store.file());
        EXPECT_EQ(StateStore::PresetFile(),
                  *c.directory ? QString(c.directory) + "/presets.vxp" : QString());
    }
}

// Only what changed at run time is in the state file: a name the settings file gives for a port
// nobody renamed, added there later, still shows.
TEST(StateStore, NamesAndLocksChangedAtRunTimeAreReadOverTheSettingsFile) {
    test::TestStore store;
    {
        QSettings settings(store.file(), QSettings::IniFormat);
        settings.setValue("portnames/in1", "Cam 1");
        settings.setValue("portnames/in2", "Cam 2");
        settings.setValue("portnames/out1", "Projector");
        settings.setValue("locks/out1", true);
    }
    const QByteArray configured = test::readFile(store.file());
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const StateDirectory given(QFile::encodeName(state.path()));

    PortNames names = PortNames::loadStored();
    names.inputs.insert(1, "Camera left"); // renamed
    names.inputs.remove(2);                // name taken away
    names.outputs.insert(3, "Recorder");   // named
    names.lockedOutputs = {2};             // output 1 unlocked, output 2 locked
    ASSERT_TRUE(names.saveStored());
    EXPECT_EQ(test::readFile(store.file()), configured);

    QSettings kept(StateStore::File(), QSettings::IniFormat);
    EXPECT_EQ(kept.value("portnames/in1").toString(), "Camera left");
    EXPECT_EQ(kept.value("portnames/in2").toString(), "");
    EXPECT_FALSE(kept.contains("portnames/out1")) << "unchanged: the settings file's";
    EXPECT_EQ(kept.value("locks/out1").toString(), "false");
    EXPECT_EQ(kept.value("locks/out2").toString(), "true");

    {
        QSettings settings(store.file(), QSettings::IniFormat);
        settings.setValue("portnames/out1", "Projector new");
        settings.setValue("portnames/out4", "Monitor");
        settings.setValue("portnames/in1", "Cam 1 new"); // renamed at run time: stays so
    }
    const PortNames back = PortNames::loadStored();
    EXPECT_EQ(back.inputs, (QMap<int, QString>{{1, "Camera left"}}));
    EXPECT_EQ(back.outputs,
              (QMap<int, QString>{{1, "Projector new"}, {3, "Recorder"}, {4, "Monitor"}}));
    EXPECT_EQ(back.lockedOutputs, QSet<int>{2});

    // Back to what the settings file says: the state file keeps nothing then.
    QSettings settings(store.file(), QSettings::IniFormat);
    ASSERT_TRUE(PortNames::load(settings).saveStored());
    EXPECT_EQ(PortNames::loadStored(), PortNames::load(settings));
    QSettings emptied(StateStore::File(), QSettings::IniFormat);
    EXPECT_TRUE(emptied.allKeys().isEmpty()) << emptied.allKeys().join(' ').toStdString();
}

TEST(StateStore, TokenDigestsMadeAtRunTimeAreReadOverTheSettingsFile) {
    test::TestStore store;
    const QByteArray configuredDigest = WebSettings::Digest("configured");
    {
        QSettings settings(store.file(), QSettings::IniFormat);
        settings.setValue("web/Port", 8080);
        settings.setValue("web/TokenDigest", QString::fromLatin1(configuredDigest));
    }
    const QByteArray configured = test::readFile(store.file());
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const StateDirectory given(QFile::encodeName(state.path()));

    EXPECT_EQ(WebSettings::loadStored().tokenDigest, configuredDigest);
    WebSettings web = WebSettings::loadStored();
    web.adminTokenDigest = WebSettings::Digest("admin");
    ASSERT_TRUE(web.saveTokenStored());
    EXPECT_EQ(test::readFile(store.file()), configured);
    WebSettings back = WebSettings::loadStored();
    EXPECT_EQ(back.port, 8080);
    EXPECT_EQ(back.tokenDigest, configuredDigest);
    EXPECT_EQ(back.adminTokenDigest, WebSettings::Digest("admin"));

    // A state file's value that is no digest hides nothing.
    QSettings(StateStore::File(), QSettings::IniFormat).setValue("web/TokenDigest", "garbage");
    EXPECT_EQ(WebSettings::loadStored().tokenDigest, configuredDigest);
}

// An administrator's command, run as root for a service whose state directory belongs to the
// service's user, leaves the state file to that user, who writes it next.
TEST(StateStore, FileWrittenByRootBelongsToTheStateDirectorysOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root writes files for another user";
    test::TestStore store;
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString state = parent.path() + "/ostrel";
    ASSERT_TRUE(QDir().mkdir(state));
    constexpr uid_t Nobody = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(state).constData(), Nobody, Nobody), 0);
    const StateDirectory given(QFile::encodeName(state));

    WebSettings web;
    web.tokenDigest = WebSettings::Digest("token");
    ASSERT_TRUE(web.saveTokenStored());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(StateStore::File()).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_gid, Nobody);
    EXPECT_FALSE(QFile::exists(store.file())) << "the settings file is not written";
}
