// SPDX-License-Identifier: Apache-2.0
// The private names a run gives the files it is working on
// (".<base>.<pid>.<random lowercase hex><suffix>"), read back: a later run
// tells from one whose it was and what it stood for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tez {

struct PrivateName {
  std::string_view base;  // at least one byte
  std::int64_t ownerPid = 0;
};

// Nothing for a name not of that form, with `randomDigits` hex digits
// before `suffix`.
std::optional<PrivateName> readPrivateName(std::string_view name, std::string_view suffix, std::size_t randomDigits);

}  // namespace tez
