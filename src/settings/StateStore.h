#pragma once

#include <QString>
#include <functional>

class QSettings;

// Configuration and state, kept apart where a service manager asks for it.
//
// The settings file is configuration: what an installation was set up with. What the program is
// told while it runs is state: the port names and locks an admin edits, the presets browsers
// save, the history, the browser panel tokens it makes. A window keeps both in the settings file,
// as it always has. A service is given a state directory by its manager (STATE_DIRECTORY) and
// runs as a user that cannot write its configuration: its state goes to files in that directory,
// and what they hold is read over the settings file.
namespace ostrel::StateStore {

// The state directory the service manager gives (the first of STATE_DIRECTORY's colon-separated
// folders), without a trailing slash; empty when there is none or it is no absolute path.
QString Directory();

// Where state is written: "settings.conf" in the state directory, or the settings file itself
// when there is no state directory.
QString File();
// Whether File() is a file of its own, read over the settings file.
bool IsSeparate();

// The preset file of a service that was given none: "presets.vxp" in the state directory; empty
// without one.
QString PresetFile();

// Runs `write` on File(), stores it, and says whether that worked (false for a file or folder
// that cannot be written). Written by root into a state directory that belongs to another user
// (a command an administrator runs for the service), the file is handed to that user, so that
// the service can write it again.
bool Write(const std::function<void(QSettings&)>& write);

// Hands `path` to the owner of the folder it is in, when this process runs as root and the
// folder is someone else's. Nothing otherwise.
void GiveToFolderOwner(const QString& path);

} // namespace ostrel::StateStore
