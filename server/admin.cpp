/*
 * Carries out the account commands against the service data. Adding a user checks the name and the
 * password file before the store is opened; then the account is looked up by name and is created,
 * given a new password, disabled or enabled, while listing prints one tab-separated line per
 * account. Exit status 2 marks a rejected value and 1 a store or lookup failure. Only after a
 * disable is stored is the serving daemon asked to end the live session, and its reply is appended
 * to the output line.
 */
#include "server/admin.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "city/accounts.h"
#include "server/admin_socket.h"
#include "server/service_data.h"

namespace nuvro {

namespace {

// How long a command waits for the daemon's write to finish.
constexpr int kBusyTimeoutMs = 5000;
// How long --disable-user waits for the daemon to end the session.
constexpr int kAdminAnswerMs = 10000;

// After --disable-user: asks the daemon serving the folder to end the
// user's live session; what became of it, for the command's output.
std::string endLiveSession(const ServerOptions& o, const std::string& name) {
  const std::string path = (std::filesystem::path(o.dataDir) / kAdminSocketFileName).string();
  std::string answer, error;
  switch (adminAsk(path, "end-session " + name, kAdminAnswerMs, answer, error)) {
    case AdminAsk::kNoDaemon:
      return "no daemon answers on " + path + ": the change applies at its next login";
    case AdminAsk::kFailed:
      return "the daemon at " + path + " did not answer (" + error +
             "): the change applies at its next login";
    case AdminAsk::kAnswered:
      break;
  }
  // The daemon answers "ended " followed by its detail; substr(6) drops those six characters.
  if (answer.starts_with("ended ")) return "its live session was ended (" + answer.substr(6) + ")";
  if (answer == "not-online") return "it had no live session";
  if (answer == "not-disabled") return "the daemon finds it enabled again: its session goes on";
  return "the daemon answered: " + answer;
}

std::string utcText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  // The ISO 8601 form takes 20 characters, well within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string flagsText(const AccountRecord& a) {
  std::string f;
  if (a.disabled) f += "disabled";
  if (a.mustChangePassword) f += std::string(f.empty() ? "" : ",") + "must-change-password";
  // Both flags give "disabled,must-change-password"; neither gives "-", so the column is never
  // empty.
  return f.empty() ? "-" : f;
}

}  // namespace

bool readPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the password file " + path;
    return false;
  }
  // Only the first line counts; an empty file yields an empty password and still returns true,
  // leaving the check to the caller.
  std::getline(in, password);
  // Drops the carriage return that a file saved with CRLF line ends leaves.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

int adminRun(const ServerOptions& o, std::ostream& out, std::ostream& err) {
  std::string password;
  if (o.command == ServerCommand::kAddUser) {
    std::string error;
    std::string problem = cityNameProblem(o.userName);
    // The password file is read only once the name passes, so a bad name is reported without
    // touching it.
    if (problem.empty() && !readPasswordFile(o.passwordFile, password, error)) problem = error;
    // The operator's own choice, often a temporary one with
    // --must-change-password: what a user chooses meets the minimum.
    if (problem.empty()) problem = cityPasswordProblem(password, 1);
    if (!problem.empty()) {
      err << "nuvrocityd: " << problem << "\n";
      wipeSecret(password);
      // Status 2: a value was rejected before any store was opened.
      return 2;
    }
  }
  ServiceData data;
  std::string error;
  const bool opened = serviceDataOpen(o, kBusyTimeoutMs, data, error);
  // Notes are printed whether or not opening succeeded.
  for (const std::string& note : data.notes) err << "nuvrocityd: " << note << "\n";
  if (!opened) {
    err << "nuvrocityd: " << error << "\n";
    wipeSecret(password);
    return 1;
  }
  AccountStore& store = *data.store;
  if (data.keyCreated) err << "nuvrocityd: made the service key " << data.keyPath << "\n";

  if (o.command == ServerCommand::kListUsers) {
    std::vector<AccountRecord> all;
    if (store.list(all) != StoreStatus::kOk) {
      err << "nuvrocityd: " << store.lastError() << "\n";
      return 1;
    }
    out << "# name\tcreated\tflags\tcreated from\n";
    for (const AccountRecord& a : all)
      out << a.name << '\t' << utcText(a.created) << '\t' << flagsText(a) << '\t'
          << (a.createdFrom.empty() ? "-" : a.createdFrom) << '\n';
    return 0;
  }

  AccountRecord account;
  // kOk and kNotFound both go on; which one it is decides below whether --add-user creates or
  // updates.
  const StoreStatus found = store.findByName(o.userName, account);
  if (found == StoreStatus::kError) {
    err << "nuvrocityd: " << store.lastError() << "\n";
    wipeSecret(password);
    return 1;
  }
  StoreStatus st = StoreStatus::kOk;
  std::string done;
  if (o.command == ServerCommand::kAddUser) {
    if (found == StoreStatus::kOk) {
      // --add-user on an existing name replaces its password, sealed together with the account's
      // name as stored rather than as typed.
      st = store.setPassword(account.id, data.key.seal(password, account.name),
                             o.mustChangePassword);
      done = "updated user " + account.name;
    } else {
      account.name = o.userName;
      account.created = static_cast<std::int64_t>(std::time(nullptr));
      account.mustChangePassword = o.mustChangePassword;
      account.sealedPassword = data.key.seal(password, account.name);
      st = store.create(account);
      done = "added user " + account.name;
    }
    wipeSecret(password);
  } else {
    if (found == StoreStatus::kNotFound) {
      err << "nuvrocityd: no user named " << o.userName << "\n";
      return 1;
    }
    const bool disable = o.command == ServerCommand::kDisableUser;
    // Keeps the must-change-password flag as it is and sets only the disabled flag.
    st = store.setFlags(account.id, account.mustChangePassword, disable);
    done = (disable ? "disabled user " : "enabled user ") + account.name;
  }
  if (st != StoreStatus::kOk) {
    err << "nuvrocityd: " << account.name << ": "
        << (st == StoreStatus::kNameTaken ? std::string("the name was taken meanwhile")
                                          : store.lastError())
        << "\n";
    return 1;
  }
  // The daemon is asked only after the disable is stored, so it finds the account disabled when it
  // checks.
  if (o.command == ServerCommand::kDisableUser) done += "; " + endLiveSession(o, account.name);
  out << done << "\n";
  return 0;
}

}  // namespace nuvro
