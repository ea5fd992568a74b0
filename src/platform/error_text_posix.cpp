#include <system_error>

#include "platform/system.h"

namespace tez::platform {

// POSIX error numbers are what the system category reads (strerror_r).
std::string errorText(int err) { return std::system_category().message(err); }

}  // namespace tez::platform
