// SPDX-License-Identifier: Apache-2.0
// The badges that open console lines (" [ ✖  Error   ]  ") and the tags
// that open the same lines in the application log (" [ Error  ]  "), kept
// in one table, and the one call that writes a line in both forms.
#pragma once

#include <string_view>

#include "base/log.h"

namespace tez::console {

enum class Badge { error, warning, info, success, notice, stopped };

// The console form, with the two spaces after it.
constexpr std::string_view badgeText(Badge badge) {
  switch (badge) {
    case Badge::error: return " [ ✖  Error   ]  ";
    case Badge::warning: return " [ ⚠  Warning ]  ";
    case Badge::info: return " [ ℹ  Info    ]  ";
    case Badge::success: return " [ ✔  Success ]  ";
    case Badge::notice: return " [ ↻  Notice  ]  ";
    case Badge::stopped: return " [ ⚠  Stopped ]  ";
  }
  return {};
}

// The log form, with the two spaces after it.
constexpr std::string_view logTag(Badge badge) {
  switch (badge) {
    case Badge::error: return logTagText(LogTag::error);
    case Badge::warning: return logTagText(LogTag::warning);
    case Badge::info: return logTagText(LogTag::info);
    case Badge::success: return logTagText(LogTag::success);
    case Badge::notice: return logTagText(LogTag::notice);
    case Badge::stopped: return logTagText(LogTag::stopped);
  }
  return {};
}

enum class Stream { out, err };

// One line told twice: on the console, the badge and `painted` in `style`,
// then `plain` and a newline; in the log, the tag, `painted` and `plain`.
struct Report {
  Badge badge;
  std::string_view style;
  std::string_view painted = {};
  std::string_view plain = {};
  bool blankLineBefore = false;  // an empty line first, in both
};
// False when the console write failed.
bool report(const Report& line, Stream stream = Stream::out);

}  // namespace tez::console
