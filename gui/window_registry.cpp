#include "gui/window_registry.h"

#include <type_traits>

#include "app/app_state.h"
#include "gui/connection_options_window.h"
#include "gui/friends_window.h"
#include "gui/im_windows.h"
#include "gui/login_windows.h"
#include "gui/main_windows.h"
#include "gui/profiles_window.h"
#include "gui/remote_desktops_window.h"
#include "gui/share_options_window.h"
#include "gui/share_window.h"
#include "gui/view_dialog_window.h"
#include "gui/viewers_window.h"

namespace nuvro {

namespace {

// A window gets the narrowest record its constructor takes: its subsystem's
// (with AppCore), AppCore alone, or the whole application (the windows that
// carry the menus).
template <typename W>
std::unique_ptr<QWidget> make(AppState& app) {
  static_assert(std::is_base_of_v<MirrorWindow, W>);
  if constexpr (std::is_constructible_v<W, AppCore&, ShareSubsystem&>)
    return std::make_unique<W>(app, app.share);
  else if constexpr (std::is_constructible_v<W, AppCore&, ViewSubsystem&>)
    return std::make_unique<W>(app, app.view);
  else if constexpr (std::is_constructible_v<W, AppCore&, ServiceSubsystem&>)
    return std::make_unique<W>(app, app.service);
  else
    return std::make_unique<W>(app);  // AppCore& or AppState&
}

template <typename W, typename Parent = void>
constexpr WindowKind window(const char* name, bool dialog = false) {
  return {name, windowTag<W>(), &make<W>, std::is_void_v<Parent> ? nullptr : windowTag<Parent>(),
          dialog};
}

constexpr WindowKind kWindows[] = {
    window<AboutWindow>("About", true),
    window<ShareWindow>("Advanced Sharing Method", true),
    window<ShareOptionsWindow, ShareWindow>("Share Options", true),
    window<ConnectionOptionsWindow>("Connection Options", true),
    window<ViewersWindow>("Connected Viewers", true),
    window<ViewDialogWindow>("Advanced Viewing Method", true),
    window<ProfilesWindow, ViewDialogWindow>("Profiles", true),
    window<RemoteDesktopsWindow>("Remote Desktops", true),
    window<LoginWindow>("NuvroCity Login"),  // the face of the program while logged out
    window<CreateUserWindow, LoginWindow>("Create New User", true),
    window<ChangePasswordWindow, LoginWindow>("Change Login Password", true),
    window<ServiceSettingsWindow, LoginWindow>("NuvroCity Settings", true),
    window<AlertWindow>("Alert Messages", true),
    window<ImWindowsHost>("Instant Messages"),  // owns the 50 IM windows
    window<FriendsWindow>("Friends List"),      // last: it carries the menus of all the others
};

// Every parent is created before the windows that name it.
constexpr bool parentsComeFirst() {
  constexpr std::size_t n = std::size(kWindows);
  for (std::size_t i = 0; i < n; ++i) {
    if (kWindows[i].parent == nullptr) continue;
    bool found = false;
    for (std::size_t j = 0; j < i; ++j) found = found || kWindows[j].tag == kWindows[i].parent;
    if (!found) return false;
  }
  return true;
}
static_assert(parentsComeFirst(), "a window's parent must be registered before it");

}  // namespace

std::span<const WindowKind> windowRegistry() { return kWindows; }

}  // namespace nuvro
