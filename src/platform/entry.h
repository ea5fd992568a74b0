// SPDX-License-Identifier: Apache-2.0
// The program's own entry, defined by the program (src/main.cpp). The
// system's entry point (entry_posix.cpp: main; entry_win32.cpp: wmain, which
// gets its arguments as UTF-16) calls it with the arguments in UTF-8. The
// entry files are built into the executable only, never into a library.
#pragma once

namespace tez {

int runMain(int argc, char** argv);

}  // namespace tez
