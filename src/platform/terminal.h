// SPDX-License-Identifier: Apache-2.0
// Terminal facts of the standard streams.
#pragma once

#include <optional>
#include <string_view>

namespace tez::platform {

enum class StdStream { out, err };

// The stream is a terminal (isatty).
bool isTerminal(StdStream stream);
// The stream is a terminal that interprets escape codes: a terminal whose
// TERM is not "dumb".
bool interpretsCodes(StdStream stream);
// The column count of standard output's terminal; nothing when standard
// output is not a terminal or reports 0 columns.
std::optional<int> columnCount();

}  // namespace tez::platform

namespace tez::platform {
// Writes all bytes to the stream with as few write calls as the kernel
// allows (one for any message of ordinary size). False when a write fails;
// a closed pipe gives false, never a signal (SIGPIPE is ignored at start).
bool writeAll(StdStream stream, std::string_view bytes);
// Makes a write to a closed pipe an error instead of a fatal signal.
void ignoreBrokenPipeSignal();
}  // namespace tez::platform
