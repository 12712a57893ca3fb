// The command line of nuvroapp.
#pragma once

#include <string>

#include "app/app_state.h"

namespace nuvro {

struct ParsedArgs {
  AppOptions options;
  bool help = false;
  std::string error;  // non-empty: the command line is wrong
};

ParsedArgs appParseArgs(int argc, const char* const* argv);
std::string appUsage();

}  // namespace nuvro
