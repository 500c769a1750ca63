#include "ServiceToken.h"

#include "CommandLine.h"
#include "settings/WebSettings.h"
#include "settings/StateStore.h"
#include "settings/WebTokenFile.h"
#include "web/Logging.h"

#include <QFileInfo>
#include <QSettings>
#include <optional>

namespace ostrel {

int PrepareWebTokenFile(const Options& options, QSettings& store) {
    const QString& path = options.httpTokenFile;
    if (options.httpPort < 0 && WebSettings::load(store).port < 0) {
        qCDebug(lcWeb).noquote() << "browser panel off: no token in" << path;
        return 0;
    }
    // The digest goes where the service reads it over its settings: with a state directory,
    // the state file, handed to the service's user once written.
    std::optional<QSettings> state;
    if (StateStore::IsSeparate()) state.emplace(StateStore::File(), QSettings::IniFormat);
    const WebTokenFile result = WebTokenFile::ensure(path, state ? *state : store);
    if (state) {
        state.reset();
        StateStore::GiveToFolderOwner(StateStore::File());
    }
    if (result.madePrivate)
        qCWarning(lcWeb).noquote() << path << "was readable by others; now only by its owner";
    switch (result.outcome) {
    case WebTokenFile::Outcome::Failed:
        qCCritical(lcWeb).noquote() << "cannot keep the browser panel token in" << path + ":"
                                    << result.reason;
        return 1;
    case WebTokenFile::Outcome::Made:
        // The token itself is not logged: the journal has more readers than the file.
        qCInfo(lcWeb).noquote() << "new browser panel token in" << path + ", readable by"
                                << QFileInfo(path).owner() << "only";
        return 0;
    case WebTokenFile::Outcome::Adopted:
        qCInfo(lcWeb).noquote() << "browser panel token of" << path << "now signs in";
        return 0;
    case WebTokenFile::Outcome::Kept:
        return 0;
    }
    return 0;
}

} // namespace ostrel
