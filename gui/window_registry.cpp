#include "gui/window_registry.h"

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

template <typename W>
std::unique_ptr<QWidget> make(AppState& app) {
  static_assert(std::is_base_of_v<MirrorWindow, W>);
  return std::make_unique<W>(app);
}

constexpr WindowKind kWindows[] = {
    {"About", &make<AboutWindow>},
    {"Advanced Sharing Method", &make<ShareWindow>},
    {"Share Options", &make<ShareOptionsWindow>},
    {"Connection Options", &make<ConnectionOptionsWindow>},
    {"Connected Viewers", &make<ViewersWindow>},
    {"Advanced Viewing Method", &make<ViewDialogWindow>},
    {"Profiles", &make<ProfilesWindow>},
    {"Remote Desktops", &make<RemoteDesktopsWindow>},
    {"NuvroCity Login", &make<LoginWindow>},
    {"Create New User", &make<CreateUserWindow>, "NuvroCity Login"},
    {"Change Login Password", &make<ChangePasswordWindow>, "NuvroCity Login"},
    {"NuvroCity Settings", &make<ServiceSettingsWindow>, "NuvroCity Login"},
    {"Alert Messages", &make<AlertWindow>},
    {"Instant Messages", &make<ImWindowsHost>},  // owns the 50 IM windows
    {"Friends List", &make<FriendsWindow>},      // last: it carries the menus of all the others
};

}  // namespace

std::span<const WindowKind> windowRegistry() { return kWindows; }

}  // namespace nuvro
