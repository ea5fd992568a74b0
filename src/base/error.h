// SPDX-License-Identifier: Apache-2.0
// Error values: a text plus the error it wraps, so "failed to open source
// file: " + cause reads as one text while the cause stays inspectable.
// Results are std::expected<T, Error>; nothing here throws.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tez {

class Error {
 public:
  explicit Error(std::string text, int sysErrno = 0);

  // "context" followed by the cause's text; the cause is kept.
  static Error wrap(std::string_view context, Error cause);
  // "<path>: <strerror(err)>", keeping err for callers that test it.
  static Error fromErrno(std::string_view path, int err);
  // The same for an open that the platform refused because of what the
  // name holds (ELOOP for a link, EINVAL for anything but a regular file),
  // spelt out: "<path>: is a symbolic link, not a regular file" or
  // "<path>: not a regular file".
  static Error fromOpenRefusal(std::string_view path, int err);

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  // The operating-system error number of this error or of the first cause
  // that has one; 0 when none does.
  int sysErrno() const;

 private:
  std::string text_;
  int errno_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// std::unexpected shorthand: `return fail(Error::fromErrno(path, errno));`
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace tez
