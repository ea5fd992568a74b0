#include "console/output.h"

#include "platform/terminal.h"

namespace tez::console {

bool writeOut(std::string_view text) { return platform::writeAll(platform::StdStream::out, text); }
bool writeErr(std::string_view text) { return platform::writeAll(platform::StdStream::err, text); }

}  // namespace tez::console
