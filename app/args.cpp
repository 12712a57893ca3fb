#include "app/args.h"

#include <string_view>

namespace nuvro {

ParsedArgs appParseArgs(int argc, const char* const* argv) {
  ParsedArgs r;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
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
      if (r.error.empty() && r.options.dataDir.empty()) r.error = "--data-dir needs a folder";
    } else {
      r.error = "unknown option: " + std::string(a);
    }
    if (!r.error.empty()) break;
  }
  return r;
}

std::string appUsage() {
  return "Usage: nuvroapp [options]\n"
         "\n"
         "  --headless        run without any window (needs no display); dialogs and\n"
         "                    alerts go to standard output; stop with SIGTERM or Ctrl+C\n"
         "  --data-dir DIR    keep the preferences file (NuvroAppPrefs.txt) in DIR\n"
         "                    instead of the working directory\n"
         "  --help            show this text\n";
}

}  // namespace nuvro
