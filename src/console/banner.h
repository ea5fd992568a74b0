// SPDX-License-Identifier: Apache-2.0
// The shared banner pieces of the start banner, the closing report and the
// informational texts: the block-letter title, the credit block and the one
// version text. Plain text only; callers indent and colour it.
#pragma once

#include <string>
#include <string_view>

#include "base/version.h"

namespace tez::console {

using tez::kVersionText;

// Two empty lines, then three lines of block letters reading TEZ LOG
// ROTATION, each starting with two spaces and ending with "\n".
std::string appBanner();
// A short block naming who made the program; starts and ends with "\n".
std::string creditBlock();

}  // namespace tez::console
