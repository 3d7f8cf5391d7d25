#include "core/KVAppInfo.h"

#include <cstdlib>

namespace {

boost::shared_ptr<IAppInfo> appInfoHolder;

void ReleaseAppInfo() { appInfoHolder.reset(); }

// The application's object is released at exit, before the rest of the
// process is torn down.
const int appInfoReleasedAtExit = std::atexit(ReleaseAppInfo);

}  // namespace

boost::shared_ptr<IAppInfo>& GetAppInfoHolder() {
    (void)appInfoReleasedAtExit;
    return appInfoHolder;
}
