/*
 * Reads a share-account password from a file, then applies the host set-up options from the
 * command line to the account table and the preferences, and reports what was saved.
 * appApplyHostSetup adds the account first, so a refused password or account stops the run with 2
 * before any preference is written or anything is saved. appPrintSavedSetup only reports the
 * options that were given and writes nothing itself.
 */
#include "app/host_setup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/app_core.h"
#include "app/subsystems.h"
#include "base/pref_keys.h"
#include "base/text_util.h"
#include "share/accounts.h"

namespace nuvro {

// The first line of the file, without its line end.
bool appReadPasswordFile(const std::string& file, std::string& out, std::ostream& err) {
  std::ifstream in(file);
  // A file that cannot be opened is refused before anything is read, and `out` is left as it was.
  if (!in) {
    err << "nuvroapp: cannot read the password file " << file << ": " << std::strerror(errno)
        << "\n";
    return false;
  }
  // Only the first line counts; any later lines in the file are ignored.
  std::getline(in, out);
  // A line written with Windows line ends keeps its carriage return after getline: "pass\r"
  // becomes "pass".
  if (!out.empty() && out.back() == '\r') out.pop_back();
  // The windows take only these characters; a password they could never
  // type would log in from a script and never from a window.
  if (!passwordTextAllowed(out)) {
    err << "nuvroapp: the password in " << file << " cannot be used: " << kPasswordRuleText << "\n";
    // A refused password is not left in the caller's buffer.
    out.clear();
    return false;
  }
  return true;
}

namespace {

bool addAccount(AppCore& app, ShareSubsystem& share, std::ostream& err) {
  std::string password;
  if (!appReadPasswordFile(app.options.passwordFile, password, err)) return false;
  // Only kNone counts as success; any other refusal is reported by its text.
  const AccountUpsert r = accountsUpsert(share.accounts, app.options.addAccountName, password);
  if (r.refusal != AccountRefusal::kNone) {
    err << "nuvroapp: cannot add the account \"" << app.options.addAccountName
        << "\": " << accountRefusalText(r.refusal) << "\n";
    return false;
  }
  return true;
}

}  // namespace

int appApplyHostSetup(AppCore& app, ShareSubsystem& share, std::ostream& out, std::ostream& err) {
  const AppOptions& o = app.options;
  if (!o.addAccountName.empty() && !addAccount(app, share, err)) return 2;
  if (!o.computerName.empty()) prefsPutText(app.prefs, pref::kComputerName, o.computerName);
  if (!o.port.empty()) prefsPutText(app.prefs, pref::kDefaultPort, o.port);
  if (!o.service.empty()) prefsPutText(app.prefs, pref::kServiceHost, o.service);
  // "on" stores 1; any other non-empty value, such as "off" or "yes", stores 0.
  if (!o.deskUpgrades.empty())
    prefsPutInt(app.prefs, pref::kDeskUpgrades, o.deskUpgrades == "on" ? 1 : 0);
  // Reached on every successful run, so the account table goes into the preferences even when no
  // account option was given.
  accountsSave(share.accounts, app.prefs);

  // Listed after the save, so the listing includes an account added by this same run.
  if (o.listAccounts) {
    for (const auto& a : share.accounts.accounts)
      out << a.name << (a.administrator ? " administrator" : "") << (a.disabled ? " disabled" : "")
          << "\n";
  }
  return 0;
}

void appPrintSavedSetup(const AppCore& app, const std::string& file, std::ostream& out) {
  const AppOptions& o = app.options;
  std::string lines;
  if (!o.addAccountName.empty()) lines += "  share account: " + o.addAccountName + "\n";
  if (!o.computerName.empty()) lines += "  computer name: " + o.computerName + "\n";
  if (!o.port.empty()) lines += "  port for viewers: " + o.port + "\n";
  if (!o.deskUpgrades.empty()) lines += "  desktop link upgrades: " + o.deskUpgrades + "\n";
  if (!o.service.empty()) lines += "  NuvroCity service: " + o.service + "\n";
  if (lines.empty()) return;
  std::error_code ec;
  // The full path is shown when it can be formed; otherwise the name as given.
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  out << "Saved in " << (ec ? file : full.string()) << ":\n" << lines << std::flush;
}

}  // namespace nuvro
