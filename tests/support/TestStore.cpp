#include "TestStore.h"

#include "settings/RegUtil.h"

namespace ostrel::test {

TestStore::TestStore() : file_(dir_.path() + "/Pelmora/Korvane.conf") {
    RegUtil::SetStoreFile(file_);
}

TestStore::~TestStore() {
    RegUtil::SetStoreFile({});
}

} // namespace ostrel::test
