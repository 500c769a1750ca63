#pragma once

#include <QString>

class QSettings;

namespace ostrel {

// The [history] group of the settings file: where the history of switches is kept and how much
// of it. The database goes to the state folder unless a path is given; the server run by the
// service manager keeps it in the state directory the manager gives it.
struct HistorySettings {
    bool enabled = true;
    QString path; // empty: HistorySettings::DefaultPath()
    int maxDays = 90;
    qint64 maxRows = 1'000'000;

    // Missing, non-numeric or non-positive values keep the defaults.
    static HistorySettings load(QSettings& store);
    static HistorySettings loadStored();
    // $STATE_DIRECTORY/history.sqlite when the service manager set it, otherwise
    // $XDG_STATE_HOME/ostrel/history.sqlite.
    static QString DefaultPath();
    QString effectivePath() const { return path.isEmpty() ? DefaultPath() : path; }
};

} // namespace ostrel
