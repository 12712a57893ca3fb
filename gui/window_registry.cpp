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
