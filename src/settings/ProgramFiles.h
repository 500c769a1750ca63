#pragma once

#include <QString>

// Where the program finds its optional files ("Help.txt", the pictures) and writes its traffic
// logs. Run from its build or unpacked folder it keeps everything beside itself; installed (a
// folder it may not write, such as /usr/bin) it writes the logs to its state folder and also
// looks for the optional files in the installed data folder.
namespace ostrel {

struct FileLocations {
    QString appDir; // each folder ends with '/'
    bool appDirWritable = true;
    QString dataDir;  // the installed data folder, searched after appDir
    QString stateDir; // $XDG_STATE_HOME/ostrel/, for the logs of an installed program
};

// The locations of this process: AppDir, its writability and the data folder from Data(), the
// state folder from the environment.
FileLocations ProgramFileLocations();

// The optional file `name` from appDir, else from dataDir; empty when neither has it.
QString OptionalFilePath(const FileLocations& where, const QString& name);

// Where the log `name` goes: appDir when writable, otherwise stateDir, which is created here
// (an empty result when it cannot be, so the log is skipped rather than written elsewhere).
QString LogFilePath(const FileLocations& where, const QString& name);

// $XDG_STATE_HOME/ostrel/; ~/.local/state/ostrel/ when the variable is unset, empty or relative.
QString StateFolder();

// Whether the program may write into `dir`. The folder the program is installed to never
// counts, not even for root, whom the permission bits do not stop: an installed program must
// not leave files in /usr/bin.
bool FolderWritable(const QString& dir, const QString& installedBinDir);

// The folders of the installed service, as its unit gives them to the program: the settings
// (XDG_CONFIG_HOME) and the state directory (STATE_DIRECTORY) of ostrel-server, or with
// `instance` of ostrel-server@instance.
struct ServiceFolders {
    QString configHome; // holds Pelmora/Korvane.conf
    QString stateDirectory;
};
ServiceFolders ServiceFoldersOf(const QString& instance);

// Where `make install` / the package puts the program and its data, as configured.
QString InstalledBinDir();
QString InstalledDataDir();

} // namespace ostrel
