// Where the program reads its optional files and writes its logs, beside itself or, installed,
// in the data and state folders.
#include "settings/ProgramFiles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace ostrel;

namespace {
// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
public:
    // Reads the old value before changing anything, so the destructor can put it back.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        // A nullopt removes the variable, so "unset" can be tested apart from "set but empty".
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { old_ ? qputenv(name_, *old_) : qunsetenv(name_); }

private:
    const char* name_;
    // Empty when the variable was not set, in which case the destructor removes it again.
    std::optional<QByteArray> old_;
};
} // namespace

TEST(ProgramFiles, OptionalFilesComeFromTheProgramFolderFirstThenTheDataFolder) {
    QTemporaryDir app, data;
    const QString appDir = app.path() + "/", dataDir = data.path() + "/";
    test::writeFile(appDir + "Help.txt", "beside");
    test::writeFile(dataDir + "Help.txt", "installed");
    test::writeFile(dataDir + "Btn_Set.bmp", "installed");
    // A folder with that name in the program folder must not be returned, and since nothing is
    // installed under that name the expected result is empty.
    QDir().mkdir(appDir + "Btn_Unset.bmp"); // a folder by that name is no file
    // The second field is false here; in the log tests below, false sends logs to the state
    // folder.
    const FileLocations where{appDir, false, dataDir, {}};
    const struct {
        const char* name;
        QString expected;
    } cases[] = {
        {"Help.txt", appDir + "Help.txt"},        // in both: the program's folder wins
        {"Btn_Set.bmp", dataDir + "Btn_Set.bmp"}, // installed only
        {"Btn_Unset.bmp", QString()},             // a folder, nothing installed
        {"Missing.txt", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OptionalFilePath(where, c.name), c.expected);
    }
    // A program that knows no data folder looks only beside itself.
    EXPECT_EQ(OptionalFilePath({appDir, true, {}, {}}, "Btn_Set.bmp"), QString());
}

// With the second field true, the log goes beside the program and no state folder is made; with it
// false, LogFilePath creates the state folder before it returns the path.
TEST(ProgramFiles, LogsGoBesideAWritableProgramOtherwiseToTheCreatedStateFolder) {
    QTemporaryDir app, home;
    const QString appDir = app.path() + "/";
    const QString state = home.path() + "/.local/state/ostrel/";

    EXPECT_EQ(LogFilePath({appDir, true, {}, state}, "QZ_send.log"), appDir + "QZ_send.log");
    EXPECT_FALSE(QFileInfo::exists(state)) << "the state folder is made only when used";

    EXPECT_EQ(LogFilePath({appDir, false, {}, state}, "QZ_send.log"), state + "QZ_send.log");
    EXPECT_TRUE(QFileInfo(state).isDir());

    // A file where the folder should be: no log rather than a log somewhere else.
    test::writeFile(home.path() + "/blocked", "x");
    // The parent of the wanted folder is a plain file, so the folder cannot be made and the result
    // is empty.
    EXPECT_EQ(LogFilePath({appDir, false, {}, home.path() + "/blocked/ostrel/"}, "QZ_recv.log"),
              QString());
}

TEST(ProgramFiles, StateFolderFollowsXdgStateHome) {
    // Each case that is not usable falls back to home/.local/state/ostrel/; a trailing slash in
    // the variable still gives a single slash before ostrel.
    const QString fallback = QDir::homePath() + "/.local/state/ostrel/";
    const struct {
        std::optional<QByteArray> value;
        QString expected;
    } cases[] = {
        {QByteArray("/srv/state"), "/srv/state/ostrel/"},
        {QByteArray("/srv/state/"), "/srv/state/ostrel/"},
        {QByteArray(""), fallback},               // empty counts as unset
        {QByteArray("relative/state"), fallback}, // relative paths are ignored
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>").constData());
        // Scoped to one iteration, so each case starts from the value the process had before the
        // test.
        const ScopedEnv env("XDG_STATE_HOME", c.value);
        EXPECT_EQ(StateFolder(), c.expected);
    }
}

TEST(ProgramFiles, InstalledFolderMissingFolderAndFileAreNotWritable) {
    QTemporaryDir dir, other;
    test::writeFile(dir.path() + "/file", "x");
    // Makes a symbolic link to dir, so the install folder can be given by another path and must
    // still count as the same folder.
    QFile::link(dir.path(), other.path() + "/alias");
    const struct {
        const char* what;
        QString folder;
        QString installedBinDir;
        bool writable;
    } cases[] = {
        {"a writable folder", dir.path(), other.path(), true},
        {"with a trailing slash", dir.path() + "/", other.path(), true},
        {"when no install folder is known", dir.path(), {}, true},
        {"the install folder itself", dir.path(), dir.path(), false},
        {"the install folder by another name", other.path() + "/alias", dir.path(), false},
        {"a missing folder", dir.path() + "/none", other.path(), false},
        {"a file", dir.path() + "/file", other.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FolderWritable(c.folder, c.installedBinDir), c.writable);
    }
}

TEST(ProgramFiles, FolderWithoutWriteRightsIsNotWritable) {
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Probes whether this process can write despite the missing right, as a privileged user can.
    const bool ignoresRights = QFile(dir.path() + "/probe").open(QIODevice::WriteOnly);
    const bool writable = FolderWritable(dir.path(), {});
    // Gives the rights back before any skip or check, so the temporary folder and its probe file
    // can still be removed.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (ignoresRights) GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_FALSE(writable);
}
