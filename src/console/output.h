// The console's one owner of standard output and standard error: each
// message is built as one string and written with one write call, so lines
// from several threads never interleave half-way.
#pragma once

#include <string_view>

namespace tez::console {

// False when the write failed (for example a closed pipe).
bool writeOut(std::string_view text);
bool writeErr(std::string_view text);

}  // namespace tez::console
