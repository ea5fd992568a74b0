// SPDX-License-Identifier: Apache-2.0
#include "console/banner.h"

#include <fmt/format.h>

namespace tez::console {

std::string appBanner() {
  // Each text row holds two pixel rows: "▀" the upper, "▄" the lower, "█"
  // both; letters are three cells wide (N four) on a five-pixel grid.
  return "\n\n"
         "  ▀█▀ █▀▀ ▀▀█   █   █▀█ █▀▀   █▀▄ █▀█ ▀█▀ ▄▀▄ ▀█▀ ▀█▀ █▀█ █▄ █\n"
         "   █  █▀  ▄▀    █   █ █ █ █   █▀▄ █ █  █  █▀█  █   █  █ █ █ ▀█\n"
         "   ▀  ▀▀▀ ▀▀▀   ▀▀▀ ▀▀▀ ▀▀▀   ▀ ▀ ▀▀▀  ▀  ▀ ▀  ▀  ▀▀▀ ▀▀▀ ▀  ▀\n";
}

std::string creditBlock() {
  return fmt::format(
      "\n"
      "  Tez Log Rotation Utility {}\n"
      "  Written and looked after by the Tez Log Rotation Utility team.\n",
      kVersionText);
}

}  // namespace tez::console
