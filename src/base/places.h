// SPDX-License-Identifier: Apache-2.0
// The program's well-known places, named once: its folder under the
// machine's data folders, the ProgramData variable and the default log
// path. Reads the environment; touches no file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tez::places {

inline constexpr std::string_view kAppFolder = "tez-log-rotation";

// $ProgramData when it holds more than white space, as it stands.
std::optional<std::string> programData();

// $ProgramData/tez-log-rotation/tez-log-rotation.log when ProgramData holds
// more than white space; otherwise, on Windows, the same under
// C:\ProgramData; elsewhere /var/log/... as root, else $XDG_STATE_HOME/...
// when that is absolute, else $HOME/.local/state/....
std::string defaultLogFilePath();

}  // namespace tez::places
