// SPDX-License-Identifier: Apache-2.0
// The help, version and about texts: each built whole as one string (pieces
// coloured by the colour switch, the banner in one random colour per call),
// never printed here and never dependent on the terminal size.
#pragma once

#include <string>

namespace tez::console {

std::string helpMessage();
std::string versionMessage();
std::string aboutMessage();

}  // namespace tez::console
