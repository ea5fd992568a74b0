// SPDX-License-Identifier: Apache-2.0
#include "base/private_name.h"

#include <fmt/format.h>

namespace tez {
namespace {

constexpr char kCutMark = '~';

// UTF-8 bytes after the first in a sequence look like 10xxxxxx, so the top two bits decide.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

}  // namespace

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Here text[end] is the first byte dropped: while it continues a character, the cut moves left,
  // so "é" (C3 A9) cut at 1 byte gives an empty text.
  std::size_t end = maxBytes;
  // A name that is not UTF-8 at all still loses at most three bytes more.
  for (int back = 0; end > 0 && back < 3 && isContinuationByte(text[end]); ++back) --end;
  return text.substr(0, end);
}

std::string makePrivateName(std::string_view base, std::int64_t pid, std::string_view randomHex,
                            std::string_view suffix) {
  const std::string tail = fmt::format(".{}.{}{}", pid, randomHex, suffix);
  // Unsigned arithmetic: the tail must stay below 254 bytes. Pid 1234, 16 hex digits and
  // ".deleting" make 31, leaving 223 for the base.
  const std::size_t room = kMaxNameBytes - 1 - tail.size();  // the leading dot
  if (base.size() <= room) return fmt::format(".{}{}", base, tail);
  const std::string_view kept = cutAtCharacter(base, room - 1);  // the mark takes one byte
  return fmt::format(".{}.{}{}.{}{}", kept, pid, kCutMark, randomHex, suffix);
}

std::optional<PrivateName> readPrivateName(std::string_view name, std::string_view suffix, std::size_t randomDigits) {
  if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - suffix.size());
  // Parsed from the right, because the base may itself contain dots.
  const std::size_t randomDot = rest.rfind('.');
  if (randomDot == std::string_view::npos || rest.size() - randomDot - 1 != randomDigits) return std::nullopt;
  if (rest.substr(randomDot + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, randomDot);
  const std::size_t pidDot = rest.rfind('.');
  // A dot at 0 would mean an empty base.
  if (pidDot == std::string_view::npos || pidDot == 0) return std::nullopt;
  std::string_view digits = rest.substr(pidDot + 1);
  const bool cut = digits.ends_with(kCutMark);
  if (cut) digits.remove_suffix(1);
  // Ten digits at most keep the sum below far within int64_t.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  for (const char digit : digits) pid = pid * 10 + (digit - '0');
  // The base is a view into `name`, valid only while the caller's text lives.
  return PrivateName{rest.substr(0, pidDot), pid, cut};
}

}  // namespace tez
