// SPDX-License-Identifier: Apache-2.0
// Error values: a text plus the error it wraps, so "failed to open source
// file: " + cause reads as one text while the cause stays inspectable.
// Results are std::expected<T, Error>; nothing here throws.
#pragma once

#include <cassert>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tez {

// The name of the file an error is about, as the user knows it; never
// empty. A literal "" does not compile, and an empty name made at run time
// is the caller's fault, caught by the assertion where assertions are on.
// A parameter type only: it views the caller's text for the call.
class ShownPath {
 public:
  // Implicit, so every caller passes its name as it holds it.
  template <std::size_t N>
  ShownPath(const char (&name)[N]) : name_(name, N - 1) {}
  ShownPath(const char (&)[1]) = delete;  // "" names no file
  ShownPath(const std::string& name) : ShownPath(std::string_view(name)) {}
  ShownPath(std::string_view name) : name_(name) { assert(!name_.empty() && "an error must name its file"); }

  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class Error {
 public:
  explicit Error(std::string text, int sysErrno = 0);

  // "context" followed by the cause's text; the cause is kept.
  static Error wrap(std::string_view context, Error cause);
  // "<path>: <strerror(err)>", keeping err for callers that test it and
  // the path as the error's subject.
  static Error fromErrno(ShownPath path, int err);
  // The same for an open that the platform refused because of what the
  // name holds (ELOOP for a link, EINVAL for anything but a regular file),
  // spelt out: "<path>: is a symbolic link, not a regular file" or
  // "<path>: not a regular file".
  static Error fromOpenRefusal(ShownPath path, int err);
  // "<text>" about the file `path`, which the text leaves out because the
  // line that shows it names the file already ("Error deleting <path> -
  // <text>"); the path is still the error's subject.
  static Error about(ShownPath path, std::string text, int err = 0);
  // "<strerror(err)>" alone, for an error about no file (a process, an
  // open descriptor) or one set in a text that names the file in its own
  // words. Chosen by name, so a missing path is never an accident.
  static Error errnoOnly(int err);

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  // The operating-system error number of this error or of the first cause
  // that has one; 0 when none does.
  int sysErrno() const;
  // The file this error or the first cause that names one is about, as
  // given (not escaped); empty when none does.
  std::string_view path() const;

 private:
  std::string text_;
  int errno_ = 0;
  std::string path_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// std::unexpected shorthand: `return fail(Error::fromErrno(path, errno));`
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace tez
