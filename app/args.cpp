/*
 * Turns nuvroapp's argv into AppOptions, and builds the usage text. appParseArgs reads the
 * arguments once: each option that takes a value consumes the next argument, and the first error
 * stops the loop. A second pass then rejects combinations of options that cannot go together.
 * appUsage builds the help text and moves the console's own command list in under the --console
 * entry, so the console's "help" command and --help print the same list.
 */
#include "app/args.h"

#include "app/console.h"
#include "app/service_control.h"
#include "app/view_control.h"

#include <string_view>

namespace nuvro {

// argv[0] is skipped. When `error` is non-empty, the options may be only partly filled, and only
// the first problem found is reported.
ParsedArgs appParseArgs(int argc, const char* const* argv) {
  ParsedArgs r;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument as the option's value and moves i past it. When the option is the
    // last argument, it sets the error instead and leaves `out` as it was: a trailing "--port"
    // gives "--port needs a value".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        r.error = std::string(a) + " needs a value";
        return;
      }
      out = argv[++i];
    };
    if (a == "--help" || a == "-h") {
      r.help = true;
    } else if (a == "--headless") {
      r.options.headless = true;
    } else if (a == "--data-dir") {
      value(r.options.dataDir);
      // Runs only when a value was read, so "needs a value" is not overwritten. An explicit empty
      // folder is refused because an empty dataDir stands for the working directory.
      if (r.error.empty() && r.options.dataDir.empty()) r.error = "--data-dir needs a folder";
    } else if (a == "--add-share-account") {
      value(r.options.addAccountName);
    } else if (a == "--password-file") {
      value(r.options.passwordFile);
    } else if (a == "--list-share-accounts") {
      r.options.listAccounts = true;
    } else if (a == "--computer-name") {
      value(r.options.computerName);
    } else if (a == "--port") {
      value(r.options.port);
      const std::string& p = r.options.port;
      // The order of the tests matters: the empty, length and digit tests come before std::stoi,
      // so stoi never sees an empty string or a number it cannot hold (at most 99999). For
      // example, "70000" passes those tests and then fails the range test, "0" fails the lower
      // bound, and "7a" fails the digit test.
      if (r.error.empty() &&
          (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
           std::stoi(p) < 1 || std::stoi(p) > 65535))
        r.error = "--port needs a number from 1 to 65535";
    } else if (a == "--desk-upgrades") {
      value(r.options.deskUpgrades);
      if (r.error.empty() && r.options.deskUpgrades != "on" && r.options.deskUpgrades != "off")
        r.error = "--desk-upgrades needs on or off";
    } else if (a == "--share") {
      r.options.share = true;
    } else if (a == "--service") {
      value(r.options.service);
      // These locals only serve the check; the parsed host and port are dropped, and the option
      // keeps the text as it was given.
      std::string host, error;
      std::uint16_t port = 0;
      if (r.error.empty() && !serviceTargetParse(r.options.service, host, port, error))
        r.error = "--service: " + error;
    } else if (a == "--login") {
      value(r.options.loginName);
    } else if (a == "--create-user") {
      value(r.options.createUserName);
    } else if (a == "--yes") {
      r.options.answerYes = true;
    } else if (a == "--console") {
      r.options.console = true;
    } else if (a == "--show-service") {
      r.options.showService = true;
    } else if (a == "--view") {
      std::string target;
      value(target);
      // The parse writes straight into viewHost and viewPort and is handed r.error, so anything it
      // writes there ends the loop below.
      if (r.error.empty()) viewTargetParse(target, r.options.viewHost, r.options.viewPort, r.error);
    } else if (a == "--user") {
      value(r.options.viewUser);
    } else if (a == "--transport") {
      value(r.options.viewTransport);
      if (r.error.empty() && r.options.viewTransport != "tcp" && r.options.viewTransport != "udt")
        r.error = "--transport needs tcp or udt";
    } else {
      // Any argument that is not a known option lands here, including a bare word with no dashes.
      r.error = "unknown option: " + std::string(a);
    }
    if (!r.error.empty()) break;
  }
  const AppOptions& o = r.options;
  // The combination checks run only on a command line whose single options all parsed.
  if (!r.error.empty()) return r;
  // The else-if chain reports only the first conflict. AppOptions has a single passwordFile, so
  // options that each read a password from it (--add-share-account, --view, --login,
  // --create-user) are refused together.
  if (!o.addAccountName.empty() && o.passwordFile.empty())
    r.error = "--add-share-account needs --password-file FILE";
  else if (!o.viewHost.empty() && !o.addAccountName.empty())
    r.error =
        "--view and --add-share-account each take --password-file: give them in separate runs";
  else if (!o.viewHost.empty() && o.viewUser.empty())
    r.error = "--view needs --user NAME";
  else if (o.viewHost.empty() && (!o.viewUser.empty() || !o.viewTransport.empty()))
    r.error = "--user and --transport go with --view HOST[:PORT]";
  else if (!o.viewHost.empty() && o.headless)
    r.error = "--view shows the remote desktop in a window: it cannot be used with --headless";
  else if ((!o.loginName.empty() || !o.createUserName.empty()) && o.passwordFile.empty())
    r.error = "--login and --create-user need --password-file FILE";
  else if (!o.loginName.empty() && !o.createUserName.empty())
    r.error = "--login and --create-user are separate runs";
  else if ((!o.loginName.empty() || !o.createUserName.empty()) &&
           (!o.addAccountName.empty() || !o.viewHost.empty()))
    r.error =
        "--login and --create-user take --password-file: give --add-share-account and "
        "--view in separate runs";
  else if ((!o.loginName.empty() || !o.createUserName.empty()) && !o.headless)
    r.error = "--login and --create-user are for --headless runs; the window logs in otherwise";
  else if (o.console && (!o.headless || o.loginName.empty()))
    r.error = "--console goes with --headless --login NAME --password-file FILE";
  return r;
}

namespace {

// Each line of `text` moved in under the options' descriptions.
std::string indented(const std::string& text) {
  // Each line of `text` gets four spaces in front and a line break after it. "a\nb\n" gives "
  // a\n    b\n". A final line break adds no empty line, because i then equals the size.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text.find('\n', i);
    // When no break is left, end is npos and substr takes the rest, which still gets its own "\n".
    out += "    " + text.substr(i, end - i) + "\n";
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return out;
}

}  // namespace

// The console command list is inserted through indented() rather than copied, so the two texts
// cannot drift apart.
std::string appUsage() {
  return "Usage: nuvroapp [options]\n"
         "\n"
         "  --headless        run without any window (needs no display); dialogs and\n"
         "                    alerts go to standard output; stop with SIGTERM or Ctrl+C\n"
         "  --data-dir DIR    keep the preferences file (NuvroAppPrefs.txt) in DIR\n"
         "                    instead of the working directory; one nuvroapp at a time\n"
         "                    uses a folder\n"
         "\n"
         "Sharing this computer's X display (DISPLAY), e.g. on a server:\n"
         "  --add-share-account NAME --password-file FILE\n"
         "                    add or update a share account; the password is the first\n"
         "                    line of FILE (never give it on the command line)\n"
         "  --list-share-accounts\n"
         "                    print the share accounts\n"
         "  --computer-name NAME\n"
         "                    the name offered to viewers\n"
         "  --port N          the port viewers connect to (default 7000)\n"
         "  --desk-upgrades on|off\n"
         "                    whether desktop links (shared and viewed) offer the\n"
         "                    upgrades only NuvroApp peers know: the screen stream\n"
         "                    (default on; off speaks exactly the plain protocol)\n"
         "  --share           start sharing and keep running (with --headless: until\n"
         "                    SIGTERM); without it the options above are saved,\n"
         "                    what was saved is printed and nuvroapp exits (no display\n"
         "                    needed; refused while a nuvroapp runs on the same data\n"
         "                    folder)\n"
         "\n"
         "Viewing another computer at start-up (as vncviewer host:port does):\n"
         "  --view HOST[:PORT] --user NAME [--password-file FILE] [--transport tcp|udt]\n"
         "                    fill in Advanced Viewing Method and connect; the port\n"
         "                    defaults to 7000; the password is the first line of FILE,\n"
         "                    and without it the dialog asks; --transport keeps to one\n"
         "                    transport for this run (default: UDT first, then TCP)\n"
         "\n"
         "The NuvroCity service:\n"
         "  --service HOST[:PORT]\n"
         "                    where the service is (kept in the preferences; default:\n"
         "                    localhost, port 80 then 13013); the program then starts\n"
         "                    as usual, or with set-up options above saves it with them\n"
         "  --headless --login NAME --password-file FILE\n"
         "                    log in and stay logged in (reconnecting after a loss);\n"
         "                    what the windows would show goes to standard output\n"
         "  --headless --create-user NAME --password-file FILE\n"
         "                    create a NuvroCity account and exit: 0 when it was made,\n"
         "                    else non-zero with the service's reason\n"
         "  --headless --login NAME --password-file FILE --console\n"
         "                    the same, driven by commands on standard input (one per\n"
         "                    line); every event is printed on standard output as one\n"
         "                    JSON object per line, the log goes to standard error.\n"
         "                    End of input quits. Commands:\n" +
         indented(consoleHelp()) +
         "  --show-service    print where the service is (HOST PORT; port 0 means 80,\n"
         "                    then 13013) and exit\n"
         "  --yes             a headless run answers Yes to questions (for example to log\n"
         "                    the same user off elsewhere); the default answer is No\n"
         "\n"
         "  --help            show this text\n";
}

}  // namespace nuvro
