// SPDX-License-Identifier: Apache-2.0
// Sets or unsets environment variables for one scope and puts the earlier
// values back at its end (nothing stands for "unset").
#pragma once

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tez::testing {

class EnvScope {
 public:
  explicit EnvScope(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // One variable.
  EnvScope(const std::string& name, std::optional<std::string> value) : EnvScope({{name, std::move(value)}}) {}
  ~EnvScope() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy, which getenv and the time zone read; an empty
    // value removes the variable there.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Makes the C library read TZ again after it changed.
inline void reloadTimeZone() {
#ifdef _WIN32
  ::_tzset();
#else
  ::tzset();
#endif
}

}  // namespace tez::testing
