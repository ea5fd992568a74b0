// SPDX-License-Identifier: Apache-2.0
#include "base/private_name.h"

namespace tez {

// Fields are peeled off from the right: suffix, random digits, process id, and what is left is the
// base. So a base may hold dots itself: ".a.b.42.<hex>.deleting" gives "a.b" and 42. The base
// returned is a view into the caller's name, which must outlive it.
std::optional<PrivateName> readPrivateName(std::string_view name, std::string_view suffix, std::size_t randomDigits) {
  if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
  const std::size_t randomDot = rest.rfind('.');
  if (randomDot == std::string_view::npos || rest.size() - randomDot - 1 != randomDigits) return std::nullopt;
  if (rest.substr(randomDot + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, randomDot);
  const std::size_t pidDot = rest.rfind('.');
  if (pidDot == std::string_view::npos || pidDot == 0) return std::nullopt;
  const std::string_view digits = rest.substr(pidDot + 1);
  // At most ten digits, so the sum below cannot overflow 64 bits.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  for (const char digit : digits) pid = pid * 10 + (digit - '0');
  return PrivateName{rest.substr(0, pidDot), pid};
}

}  // namespace tez
