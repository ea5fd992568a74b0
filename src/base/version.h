// SPDX-License-Identifier: Apache-2.0
// The program's version text, named once for every layer that prints or
// stores it (banners, texts, the log, a gzip copy's comment, the reports).
#pragma once

#include <string_view>

namespace tez {

// The program's version as every banner, text and log block prints it (two
// spaces before the bracket), from the project's version in the build. It
// is defined in one generated file (version.cpp.in), so a new build stamp
// recompiles that file alone.
extern const std::string_view kVersionText;

}  // namespace tez
