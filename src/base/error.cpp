// SPDX-License-Identifier: Apache-2.0
#include "base/error.h"

#include <cerrno>

#include "base/text.h"
#include "platform/system.h"

namespace tez {

Error::Error(std::string text, int sysErrno) : text_(std::move(text)), errno_(sysErrno) {}

Error Error::wrap(std::string_view context, Error cause) {
  Error wrapped(std::string(context) + cause.text());
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

Error Error::fromErrno(std::string_view path, int err) {
  // The platform reads its own numbers: on Windows some are Win32 codes,
  // which std::system_category would take for error numbers. Thread-safe,
  // unlike strerror.
  std::string text = platform::errorText(err);
  // The path is shown escaped, so a name cannot split a line or send codes.
  if (!path.empty()) text = escapeControl(path) + ": " + text;
  return Error(std::move(text), err);
}

Error Error::fromOpenRefusal(std::string_view path, int err) {
  if (err == ELOOP) return Error(escapeControl(path) + ": is a symbolic link, not a regular file", err);
  if (err == EINVAL) return Error(escapeControl(path) + ": not a regular file", err);
  return fromErrno(path, err);
}

int Error::sysErrno() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

}  // namespace tez
