#include "app/host_setup.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "app/app_state.h"
#include "base/pref_keys.h"
#include "share/accounts.h"

namespace nuvro {

// The first line of the file, without its line end.
bool appReadPasswordFile(const std::string& file, std::string& out, std::ostream& err) {
  std::ifstream in(file);
  if (!in) {
    err << "nuvroapp: cannot read the password file " << file << ": " << std::strerror(errno)
        << "\n";
    return false;
  }
  std::getline(in, out);
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

namespace {

bool addAccount(AppState& app, std::ostream& err) {
  const std::string& name = app.options.addAccountName;
  if (name.size() > kMaxAccountText || name.find(' ') != std::string::npos) {
    err << "nuvroapp: an account name has no spaces and at most " << kMaxAccountText
        << " characters\n";
    return false;
  }
  std::string password;
  if (!appReadPasswordFile(app.options.passwordFile, password, err)) return false;
  if (password.empty() || password.size() > kMaxAccountText) {
    err << "nuvroapp: the password must have 1 to " << kMaxAccountText << " characters\n";
    return false;
  }
  auto& list = app.share.accounts.accounts;
  for (auto& a : list)
    if (a.name == name) {
      a.password = password;
      return true;
    }
  if (list.size() >= kMaxAccounts) {
    err << "nuvroapp: there are already " << kMaxAccounts << " accounts\n";
    return false;
  }
  list.push_back({name, password, false, false});
  app.share.accounts.selected = static_cast<int>(list.size()) - 1;
  return true;
}

}  // namespace

int appApplyHostSetup(AppState& app, std::ostream& out, std::ostream& err) {
  const AppOptions& o = app.options;
  if (!o.addAccountName.empty() && !addAccount(app, err)) return 2;
  if (!o.computerName.empty()) prefsPutText(app.prefs, pref::kComputerName, o.computerName);
  if (!o.port.empty()) prefsPutText(app.prefs, pref::kDefaultPort, o.port);
  accountsSave(app.share.accounts, app.prefs);

  if (o.listAccounts) {
    for (const auto& a : app.share.accounts.accounts)
      out << a.name << (a.administrator ? " administrator" : "") << (a.disabled ? " disabled" : "")
          << "\n";
  }
  return 0;
}

}  // namespace nuvro
