// SPDX-License-Identifier: Apache-2.0
#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/system.h"

// Windows hands the arguments over as UTF-16; inside, everything is UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments = tez::platform::argumentsFromWide(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return tez::runMain(argc, pointers.data());
}
