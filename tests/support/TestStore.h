#pragma once

#include <QTemporaryDir>

namespace ostrel::test {

// Points the settings store at a fresh file in a temporary directory for the life of a test.
class TestStore {
public:
    TestStore();
    ~TestStore();
    QString file() const { return file_; }
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString file_;
};

} // namespace ostrel::test
