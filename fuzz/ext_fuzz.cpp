// SPDX-License-Identifier: Apache-2.0
// Fuzzes the extension lists. The input, split at NUL bytes, is a compress
// list text, a delete list text, a file name and then raw entries. Checks
// the shape of every normalised entry and the relations between parsing,
// matching and the overlap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/config.h"
#include "fuzz_check.h"

namespace {

using Strings = std::vector<std::string>;
using namespace tez::config;

void checkNormalised(const Strings& list) {
  for (const std::string& entry : list) {
    FUZZ_CHECK(entry.starts_with('.'));
    FUZZ_CHECK(entry == tez::toLowerAscii(entry));
    FUZZ_CHECK(tez::trimSpace(entry) == entry);
  }
  // Normalising again changes nothing.
  FUZZ_CHECK(normalizeExts(list) == list);
}

// The comma pieces that hold more than white space, counted by hand.
std::size_t nonBlankPieces(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    count += !tez::trimSpace(text.substr(start, comma - start)).empty();
    if (comma == text.size()) return count;
    start = comma + 1;
  }
}

Strings checkParse(std::string_view text) {
  const Strings list = parseExtList(text);
  checkNormalised(list);
  FUZZ_CHECK(list.size() == nonBlankPieces(text));
  for (const std::string& entry : list) FUZZ_CHECK(entry.find(',') == std::string::npos);
  // Written back comma-separated, the list reads the same.
  std::string joined;
  for (const std::string& entry : list) joined += (joined.empty() ? "" : ",") + entry;
  FUZZ_CHECK(parseExtList(joined) == list);
  return list;
}

void checkMatch(const std::string& name, const Strings& list) {
  const bool matched = hasAllowedExt(name, list);
  FUZZ_CHECK(!hasAllowedExt(name, {}));
  // A list matches when one of its entries does.
  FUZZ_CHECK(matched == std::ranges::any_of(list, [&](const std::string& e) { return hasAllowedExt(name, {e}); }));
  for (const std::string& entry : list) {
    // Entries are lower-case, so the name's letter case never matters.
    FUZZ_CHECK(hasAllowedExt(name + entry, list));
    std::string upper = name + entry;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    FUZZ_CHECK(hasAllowedExt(upper, list));
  }
}

void checkOverlap(const Strings& compress, const Strings& del) {
  Config config;
  config.CompressFileTypes = compress;
  config.DeleteFileTypes = del;
  const Strings overlap = overlapExts(config);
  // The delete entries, in order and with repeats, that compress also holds.
  auto next = overlap.begin();
  for (const std::string& entry : del) {
    if (std::ranges::find(compress, entry) == compress.end()) continue;
    FUZZ_CHECK(next != overlap.end() && *next == entry);
    ++next;
  }
  FUZZ_CHECK(next == overlap.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Strings pieces = tez::fuzz::splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };

  const Strings compress = checkParse(piece(0));
  const Strings del = checkParse(piece(1));
  const std::string name = piece(2);

  const Strings raw(pieces.begin() + std::min<std::size_t>(3, pieces.size()), pieces.end());
  const Strings normalised = normalizeExts(raw);
  checkNormalised(normalised);
  FUZZ_CHECK(normalised.size() <= raw.size());

  for (const Strings* list : {&compress, &del, &normalised}) checkMatch(name, *list);
  checkOverlap(compress, del);
  checkOverlap(raw, normalised);
  checkOverlap(normalised, compress);
  return 0;
}
