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

Error Error::fromErrno(ShownPath path, int err) {
  // The path is shown escaped, so a name cannot split a line or send codes.
  return about(path, escapeControl(path.name()) + ": " + errnoOnly(err).text(), err);
}

Error Error::fromOpenRefusal(ShownPath path, int err) {
  if (err == ELOOP) return about(path, escapeControl(path.name()) + ": is a symbolic link, not a regular file", err);
  if (err == EINVAL) return about(path, escapeControl(path.name()) + ": not a regular file", err);
  return fromErrno(path, err);
}

Error Error::about(ShownPath path, std::string text, int err) {
  Error error(std::move(text), err);
  error.path_ = path.name();
  return error;
}

Error Error::errnoOnly(int err) {
  // The platform reads its own numbers: on Windows some are Win32 codes,
  // which std::system_category would take for error numbers. Thread-safe,
  // unlike strerror.
  return Error(platform::errorText(err), err);
}

int Error::sysErrno() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

std::string_view Error::path() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (!e->path_.empty()) return e->path_;
  }
  return {};
}

}  // namespace tez
