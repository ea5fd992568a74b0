// SPDX-License-Identifier: Apache-2.0
#include "run/driver.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/system.h"

// Windows hands the arguments over as UTF-16; inside, everything is UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments = tez::platform::argumentsFromWide(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return tez::run::main(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return tez::run::main(argc, argv); }
#endif
