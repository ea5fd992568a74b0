// SPDX-License-Identifier: Apache-2.0
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"

namespace tez::platform {

// POSIX error numbers are what the system category reads (strerror_r).
// The one number of ours: a file held open for writing by another program
// (the system's own text, "Text file busy", would say nothing here).
std::string errorText(int err) {
  if (err == kOpenForWriting) return "open for writing by another program";
  return std::system_category().message(err);
}

}  // namespace tez::platform
