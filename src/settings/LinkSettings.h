#pragma once

#include <QString>

class QSettings;

namespace ostrel {

// The [link] group of the settings file: how the program talks to the matrix beyond what the
// 208-byte record holds. Missing or unreadable values keep their defaults.
struct LinkSettings {
    // On the network link, fetch the server's latest reply after each command and handle it as
    // a received chunk, so that queries answer over the network as they do on the serial line.
    bool networkReplies = true;
    // On the serial link, reopen a port whose device went away as soon as it is back.
    bool reconnect = true;
    // Milliseconds of silence on the serial line between two commands, for matrices that lose
    // commands sent in a burst; 0 sends each at once. At most MaxPacingMs.
    int pacingMs = 0;
    static constexpr int MaxPacingMs = 60000;
    // Seconds between routing polls, 0 for none; at most MaxPollSeconds. The window keeps its
    // spin edit here.
    int pollSeconds = 0;
    static constexpr int MaxPollSeconds = 3600;
    // After a switch of this program, ask the matrix for its routing and mark the outputs that
    // differ from what was asked. The window keeps its check box here.
    bool verify = false;
    // Ask the matrix for its routing as soon as the link is open after a start, so the grid
    // shows the routing without a press on "refresh". The window keeps its check box here.
    bool queryAtStart = false;
    // The dialect the matrix speaks: a built-in name or a dialect file's path; empty: "native".
    QString dialect;

    static LinkSettings load(QSettings& store);
    void save(QSettings& store) const;
    // The group as the settings store (RegUtil::StoreFile) holds it now.
    static LinkSettings loadStored();
    bool saveStored() const; // false when the store could not be written
};

} // namespace ostrel
