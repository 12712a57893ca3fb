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

constexpr WindowKind kWindows[] = {
    {"About", &make<AboutWindow>, nullptr, true},
    {"Advanced Sharing Method", &make<ShareWindow>, nullptr, true},
    {"Share Options", &make<ShareOptionsWindow>, "Advanced Sharing Method", true},
    {"Connection Options", &make<ConnectionOptionsWindow>, nullptr, true},
    {"Connected Viewers", &make<ViewersWindow>, nullptr, true},
    {"Advanced Viewing Method", &make<ViewDialogWindow>, nullptr, true},
    {"Profiles", &make<ProfilesWindow>, "Advanced Viewing Method", true},
    {"Remote Desktops", &make<RemoteDesktopsWindow>, nullptr, true},
    {"NuvroCity Login", &make<LoginWindow>},  // the face of the program while logged out
    {"Create New User", &make<CreateUserWindow>, "NuvroCity Login", true},
    {"Change Login Password", &make<ChangePasswordWindow>, "NuvroCity Login", true},
    {"NuvroCity Settings", &make<ServiceSettingsWindow>, "NuvroCity Login", true},
    {"Alert Messages", &make<AlertWindow>, nullptr, true},
    {"Instant Messages", &make<ImWindowsHost>},  // owns the 50 IM windows
    {"Friends List", &make<FriendsWindow>},      // last: it carries the menus of all the others
};

}  // namespace

std::span<const WindowKind> windowRegistry() { return kWindows; }

}  // namespace nuvro
