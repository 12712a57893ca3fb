#include "app/app_state.h"

#include <unistd.h>

#include "app/tick.h"
#include "platform/dialogs.h"

namespace nuvro {

AppState::AppState() = default;

// The pump thread must stop before the record it works on goes away.
AppState::~AppState() {
  if (pump) pump->stop();
  if (instanceLinkFd >= 0) ::close(instanceLinkFd);
}

std::string appPrefsPath(const AppCore& app) {
  if (app.options.dataDir.empty()) return kPrefsFileName;
  std::string dir = app.options.dataDir;
  if (dir.back() != '/') dir += '/';
  return dir + kPrefsFileName;
}

}  // namespace nuvro
