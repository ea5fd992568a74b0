// SPDX-License-Identifier: Apache-2.0
// The private names a run gives the files it is working on
// (".<base>.<pid>.<random lowercase hex><suffix>"), made and read back: a
// later run tells from one whose it was and what it stood for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tez {

// The longest name a folder entry may have on every volume the program
// writes to: 255 bytes on the byte-counting file systems, 255 UTF-16 units
// on NTFS, exFAT and FAT. A UTF-8 name never has more UTF-16 units than
// bytes, so a name that fits in bytes fits everywhere.
inline constexpr std::size_t kMaxNameBytes = 255;

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// character boundary: never inside a UTF-8 sequence, so a volume that
// stores names as UTF-16 accepts it whenever it accepted `text`.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

// ".<base>.<pid>.<randomHex><suffix>", at most kMaxNameBytes long. A base
// too long for that is cut at a character boundary and the cut is marked
// in the name (the pid is followed by '~'), so a reader knows the base is
// only the start of the original name.
std::string makePrivateName(std::string_view base, std::int64_t pid, std::string_view randomHex,
                            std::string_view suffix);

struct PrivateName {
  std::string_view base;  // at least one byte
  std::int64_t ownerPid = 0;
  bool cut = false;       // base is only the start of the original name
};

// Nothing for a name not of that form, with `randomDigits` hex digits
// before `suffix`.
std::optional<PrivateName> readPrivateName(std::string_view name, std::string_view suffix, std::size_t randomDigits);

}  // namespace tez
