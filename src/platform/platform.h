// The only code that talks to the operating system beyond std::filesystem.
// Each area has its own header (system.h, terminal.h, ...) declaring what
// the rest of the program needs; *_posix.cpp files implement them, and a
// Windows backend adds *_win32.cpp files under the same headers.
#pragma once

#include "platform/system.h"
#include "platform/terminal.h"
