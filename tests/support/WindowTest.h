#pragma once

#include "app/Form1.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/RecordingNotifier.h"
#include "support/TestStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel::test {

// Ground for tests of the main window: a settings store, message boxes, a program directory and a
// working directory of their own, and the control server on a free port.
class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        qputenv("OSTREL_SERVER_PORT", "0");
        QDir::setCurrent(workDir.path());
    }
    // The window goes before the pseudo-terminals and stores that derived fixtures hold.
    void TearDown() override { form.reset(); }

    // A record as a previous run on the serial link with COM1 selected would have left it.
    static SystemData serialOnCom1() {
        SystemData record;
        record.setSerialLink(true);
        record.setComPortIndex(0);
        return record;
    }
    static void storeRecord(const SystemData& record) {
        RegUtil::RegWriteBinary("SystemData", record.bytes(), SystemData::Size);
    }
    // The program entry's work before the window: the settings from the store, AppDir, and a
    // data folder of its own instead of the installed one.
    void prepareSettings() {
        InitSystemData();
        Data().AppDir = QFile::encodeName(appDir.path() + "/");
        Data().AppDirWritable = true;
        Data().DataDir = QFile::encodeName(dataDir.path() + "/");
    }
    QString appFile(const QString& name) const { return appDir.path() + "/" + name; }

    TestStore store;
    RecordingNotifier notes;
    QTemporaryDir appDir;
    QTemporaryDir dataDir;
    QTemporaryDir workDir;
    std::unique_ptr<TForm1> form;
};

} // namespace ostrel::test
