// SPDX-License-Identifier: Apache-2.0
#include "console/layout.h"

#include "base/utf8.h"

namespace tez::console {
namespace {

// A cut at `limit` bytes moved back to the start of a UTF-8 character, so a
// character is never split across two lines; a single character wider than
// the limit goes whole.
std::size_t hardCut(std::string_view text, std::size_t limit) {
  // Needs limit < text.size(), which wrapText's loop condition ensures. For "aéb" and limit 2,
  // byte 2 is the second half of "é", so the cut moves back to 1.
  std::size_t cut = limit;
  while (cut > 0 && utf8::isContinuation(text[cut])) --cut;
  if (cut > 0) return cut;
  // Going back reached the start, so go forward instead: "€" with limit 1 is cut after its three
  // bytes. The result is never zero, which keeps wrapText moving.
  cut = limit;
  while (cut < text.size() && utf8::isContinuation(text[cut])) ++cut;
  return cut;
}

}  // namespace

std::string padCell(std::string_view text, int width, bool alignLeft) {
  // Colour codes do not count towards the width; what remains is counted in bytes. Longer text is
  // returned uncut.
  const auto visible = static_cast<long>(stripANSI(text).size());
  if (visible >= width) return std::string(text);
  const std::string fill(static_cast<std::size_t>(width - visible), ' ');
  return alignLeft ? std::string(text) + fill : fill + std::string(text);
}

std::string center(std::string_view text, int width) {
  const auto length = static_cast<long>(text.size());
  if (length >= width) return std::string(text);
  const long extra = width - length;
  // An odd remainder goes to the right: 5 bytes in width 10 get 2 spaces before and 3 after.
  const long before = extra / 2;
  return std::string(static_cast<std::size_t>(before), ' ') + std::string(text) +
         std::string(static_cast<std::size_t>(extra - before), ' ');
}

std::string makeLine(std::string_view left, std::string_view separator, std::string_view right,
                     std::span<const int> widths) {
  std::string line(left);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += separator;
    // Each run is two longer than its column width: widths 3 and 5 give 5 and 7 dashes.
    line += repeat("─", widths[i] + 2);
  }
  line += right;
  return line;
}

std::vector<std::string> wrapText(std::string_view text, int width) {
  // Empty text still gives one empty line, so the result always has at least one entry.
  if (width <= 0 || text.empty()) return {std::string(text)};
  const auto limit = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  while (text.size() > limit) {
    const std::size_t space = text.substr(0, limit).rfind(' ');
    // "hello world" at width 8 breaks at the space at index 5, giving "hello" and "world". A space
    // at index 0 is refused, as it would produce an empty line.
    if (space != std::string_view::npos && space > 0) {
      lines.emplace_back(text.substr(0, space));
      text.remove_prefix(space);
      const std::size_t rest = text.find_first_not_of(' ');
      text.remove_prefix(rest == std::string_view::npos ? text.size() : rest);
    } else {
      const std::size_t cut = hardCut(text, limit);
      lines.emplace_back(text.substr(0, cut));
      text.remove_prefix(cut);
    }
  }
  // Nothing is left when the last break was followed by spaces alone; no empty line is added then.
  if (!text.empty()) lines.emplace_back(text);
  return lines;
}

std::string forceIndent(std::string_view text, int spaces) {
  const std::string indent(static_cast<std::size_t>(spaces > 0 ? spaces : 0), ' ');
  std::string out;
  out.reserve(text.size() + indent.size() * 4);
  bool first = true;
  for (std::string_view piece : splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    out += indent;
    out += piece;
  }
  return out;
}

std::string repeat(std::string_view piece, int count) {
  std::string out;
  // Zero and negative counts give an empty string, and this check must precede the cast to an
  // unsigned size.
  if (count <= 0) return out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace tez::console
