// SPDX-License-Identifier: Apache-2.0
// The program's version text, named once for every layer that prints or
// stores it (banners, texts, the log, a gzip copy's comment, the reports).
#pragma once

#include <string_view>

namespace tez {

// The program's version as every banner, text and log block prints it (two
// spaces before the bracket), from the project's version in the build.
inline constexpr std::string_view kVersionText = TEZ_VERSION_TEXT;

}  // namespace tez
