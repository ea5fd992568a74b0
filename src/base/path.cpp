// SPDX-License-Identifier: Apache-2.0
#include "base/path.h"

#include <vector>

#include "base/utf8.h"

namespace tez::path {
namespace {

// Splits, joins and cleans paths as plain text, and converts them to and from
// std::filesystem::path. The root is measured by rootLength, and baseName, folderOf and clean use
// that length so that a cut never falls inside a drive or share name. rootOf, baseName and
// folderOf return views into the caller's text, which must outlive them; join and clean build new
// strings.
constexpr bool kWindows = platform::kWindowsPaths;

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool separatorAt(std::string_view path, std::size_t at) { return at < path.size() && isSeparator(path[at]); }

std::size_t findSeparator(std::string_view path, std::size_t from) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (isSeparator(path[i])) return i;
  }
  return std::string_view::npos;
}

std::size_t lastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

// A UNC root: two separators, then a server name.
bool isShareRoot(std::string_view path) {
  return kWindows && separatorAt(path, 0) && separatorAt(path, 1) && path.size() > 2 && !isSeparator(path[2]);
}

// Counts the characters of the root, including its closing separator if present. On Windows "C:\a"
// gives 3, "C:a" gives 2 and "\\srv\share\x" gives 12; a share with nothing after its name is root
// to its end. The drive and share forms are tested first, since the last line would see just one
// leading separator in a share.
std::size_t rootLength(std::string_view path) {
  if (kWindows) {  // not constexpr: the Windows rules stay compiled, and tested, on Linux too
    if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) return separatorAt(path, 2) ? 3 : 2;
    if (isShareRoot(path)) {
      const std::size_t serverEnd = findSeparator(path, 2);
      if (serverEnd == std::string_view::npos) return path.size();
      const std::size_t shareEnd = findSeparator(path, serverEnd + 1);
      return shareEnd == std::string_view::npos ? path.size() : shareEnd + 1;
    }
  }
  return separatorAt(path, 0) ? 1 : 0;
}

// Values from 0x10000 up need a surrogate pair. For U+1F600 the remainder is 0xF600: its upper
// bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
void appendUtf16(std::wstring& out, char32_t value) {
  if (value < 0x10000) {
    out += static_cast<wchar_t>(value);
    return;
  }
  value -= 0x10000;
  out += static_cast<wchar_t>(0xD800 + (value >> 10));
  out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
}

// The first byte carries the sequence length in its high bits, and each later byte holds six bits
// of the value: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string_view rootOf(std::string_view path) { return path.substr(0, rootLength(path)); }

std::string join(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  // A bare drive ("C:") names that drive's current folder: "C:name".
  const bool bareDrive = kWindows && !dir.empty() && rootLength(dir) == dir.size() && dir.back() == ':';
  if (!joined.empty() && !isSeparator(joined.back()) && !bareDrive) joined += kSeparator;
  joined += name;
  return joined;
}

std::string_view baseName(std::string_view path) {
  const std::size_t separator = lastSeparator(path);
  std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  // The last separator may lie inside the root or be absent, so the start is moved past the root:
  // "C:b.log" gives "b.log", and "\\srv\share" gives an empty name instead of "share".
  if (const std::size_t root = rootLength(path); start < root) start = root;
  return path.substr(start);
}

std::string_view folderOf(std::string_view path) {
  const std::size_t root = rootLength(path);
  const std::size_t separator = lastSeparator(path);
  if (separator == std::string_view::npos || separator < root) return path.substr(0, root);
  return path.substr(0, separator);
}

std::string clean(std::string_view path) {
  const std::size_t root = rootLength(path);
  std::string out(path.substr(0, root));
  if constexpr (kWindows) {
    for (char& c : out) {
      if (c == '/') c = kSeparator;
    }
    // A share's root is its top folder: "\\server\share" is "\\server\share\".
    if (isShareRoot(out) && !isSeparator(out.back())) out += kSeparator;
  }
  // "C:" is relative to that drive's current folder, so ".." stays there.
  const bool rooted = !out.empty() && isSeparator(out.back());

  std::vector<std::string_view> parts;
  std::size_t start = root;
  // The bound is inclusive because start may equal the size, for an empty path or after a trailing
  // separator. substr accepts that position and yields an empty piece, which is skipped; start
  // then passes the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = findSeparator(path, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    // A ".." cancels the last ordinary piece but not another "..", so "a/../../b" becomes "../b".
    // With nothing left to cancel it is dropped under a rooted path and kept under a relative one.
    if (piece == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(piece);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Windows reads a narrow path in the ANSI code page, so it gets UTF-16.
std::filesystem::path toFilesystem(std::string_view utf8) {
  if constexpr (!kWindows) return std::filesystem::path(std::string(utf8));
  std::wstring wide;
  wide.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const utf8::CodePoint point = utf8::decode(utf8, at);
    appendUtf16(wide, point.valid ? point.value : kReplacement);
    at += point.size;
  }
  return std::filesystem::path(std::move(wide));  // NOLINT(performance-move-const-arg): moved where paths are UTF-16
}

std::string fromFilesystem(const std::filesystem::path& path) {
  if constexpr (!kWindows) return path.string();
  const std::wstring wide = path.wstring();
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(wide[i]);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool pairs = high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    if (pairs) {
      // Reverses the split in appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
      // increment consumes the low half, which would otherwise be read again as an unpaired
      // surrogate.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace tez::path
