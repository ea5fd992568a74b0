// SPDX-License-Identifier: Apache-2.0
// The configuration file on disk: its exact written layout, its exclusive
// creation and its strict decoding into a shadow copy of the record.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config.h"
#include "console/color.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tez::config {
namespace {

namespace fs = std::filesystem;

// A JSON string literal. Besides the required escapes, "<", ">" and "&" are
// written as \u003c, \u003e and \u0026, and U+2028/U+2029 escaped, so the
// file is safe to embed; ill-formed UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const utf8::CodePoint point = utf8::decode(text, i);
    const char32_t codePoint = point.value;
    const std::size_t length = point.size;
    if (!point.valid) {
      out += "\\ufffd";
      ++i;
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(codePoint));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

// ---- Creating ----

// Group and others never get write permission on a folder made here.
constexpr std::uint32_t kFolderMode = 0755;

// Creates each missing folder of the chain. New folders get 0755 less the
// umask: created with 0777 less the umask, then without group/other write.
Status makeFolders(const fs::path& folder, platform::FileSystem& files) {
  // From the root down; the root itself ("/", "C:\\") is never created.
  fs::path prefix = folder.root_path();
  for (const fs::path& part : folder.relative_path()) {
    prefix /= part;
    const std::string name = path::fromFilesystem(prefix);
    const auto made = files.makeDirectory(name, kFolderMode);
    if (made) continue;
    const auto existing = made.error() == EEXIST ? files.statFollowingLinks(name) : platform::SysResult<platform::FileStatus>();
    if (!existing || existing->kind != platform::FileKind::directory) return fail(Error::fromErrno(name, made.error()));
  }
  return {};
}

// Creates the file exclusively (fails when any entry, a link included, is
// there) with 0644 less the umask, and writes the text. A file left
// incomplete by a failed write is removed, so it cannot block a retry.
Status writeNewFile(const std::string& path, std::string_view text, platform::FileSystem& files) {
  constexpr std::uint32_t kConfigPermissions = 0644;
  const auto created = files.createExclusive(path, kConfigPermissions);
  if (!created) return fail(Error::fromErrno(path, created.error()));
  platform::SysStatus written = files.writeAll(*created, text.data(), text.size());
  const platform::SysStatus closed = files.close(*created);
  if (written && !closed) written = closed;
  if (written) return {};
  (void)files.unlink(path);
  return fail(Error::fromErrno(path, written.error()));
}

// ---- Reading ----

// A configuration file is small; anything larger is refused before it is
// read, and no more than this plus one byte is ever read.
constexpr std::size_t kMaxConfigBytes = std::size_t{1024} * 1024;

struct DescriptorCloser {
  int fd;
  platform::FileSystem& files;
  ~DescriptorCloser() { (void)files.close(fd); }
};

Error refusal(const std::string& path, std::string_view reason) {
  return Error(fmt::format("{}: {}", escapeControl(path), reason));
}

// The file decides what gets deleted, so it is trusted only when nobody but
// root and the user running the program could have written it: owned by one
// of them and writable by neither group nor others. Its group does not
// matter once group write is off.
Status checkTrusted(const std::string& path, const platform::FileStatus& st) {
  constexpr std::uint32_t kGroupOrOthersWrite = 0022;
  const std::uint32_t mode = st.permissions;
  if ((mode & kGroupOrOthersWrite) != 0) {
    return fail(
        refusal(path, fmt::format("refusing a configuration file writable by group or others (mode {:04o})", mode)));
  }
  if (st.owner != 0 && st.owner != platform::effectiveUserId()) {
    return fail(refusal(
        path, fmt::format("refusing a configuration file owned by uid {} (not root or the user running the program)",
                          st.owner)));
  }
  return {};
}

// The whole file, after the kind, trust and size checks. A final link is
// followed (a link to the file is a normal set-up); the checks are made on
// the open descriptor, so they apply to the very file that is read.
Result<std::string> readConfigText(const std::string& path, platform::FileSystem& files) {
  // A FIFO or device would block or never end: refused before it is opened.
  const auto opened = files.openRegularFollowingLinks(path);
  if (!opened) return fail(Error::fromOpenRefusal(path, opened.error()));
  const int fd = *opened;
  const DescriptorCloser closer{fd, files};
  const auto st = files.fstat(fd);
  if (!st) return fail(Error::fromErrno(path, st.error()));
  if (auto trusted = checkTrusted(path, *st); !trusted) return fail(trusted.error());
  const Error tooLarge = refusal(path, "configuration file larger than 1 MiB");
  if (st->size > kMaxConfigBytes) return fail(tooLarge);
  // Room for the size fstat gave plus one byte, growing to one byte more
  // than allowed, so a file that grew since the fstat is caught without
  // reading the rest of it.
  std::string text(static_cast<std::size_t>(st->size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      if (text.size() > kMaxConfigBytes) break;
      text.resize(kMaxConfigBytes + 1);
    }
    const auto got = files.read(fd, text.data() + used, text.size() - used);
    if (!got) return fail(Error::fromErrno(path, got.error()));
    if (*got == 0) break;
    used += *got;
  }
  if (used > kMaxConfigBytes) return fail(tooLarge);
  text.resize(used);
  return text;
}

// What a JSON value is, as the decoder's errors name it.
enum class Kind { Null, Boolean, Integer, Fraction, OutOfRange, String, Object, List };

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "a boolean";
    case Kind::Integer:
    case Kind::Fraction:
    case Kind::OutOfRange: return "a number";
    case Kind::String: return "a string";
    case Kind::Object: return "an object";
    case Kind::List: return "a list";
  }
  return "a value";
}

struct Value {
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  bool boolean = false;
  std::string text = {};  // a string's contents, or a number's text as written
};

std::optional<std::size_t> fieldForKey(std::string_view key) {
  const std::string folded = foldKey(key);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (toLowerAscii(kFieldNames[i]) == folded) return i;
  }
  return std::nullopt;
}

// SAX handler that applies each member of the top-level object, in document
// order, to the shadow record. Keeping the order is what lets the later of
// two members naming the same field win.
class ShadowDecoder {
 public:
  explicit ShadowDecoder(Config& shadow) : shadow_(shadow) {}

  const std::optional<Error>& error() const { return error_; }

  bool null() { return value({.kind = Kind::Null}); }
  bool boolean(bool v) { return value({.kind = Kind::Boolean, .boolean = v}); }
  bool number_integer(std::int64_t v) { return value({.kind = Kind::Integer, .integer = v}); }
  bool number_unsigned(std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return value({.kind = Kind::OutOfRange, .text = std::to_string(v)});
    return value({.kind = Kind::Integer, .integer = static_cast<std::int64_t>(v)});
  }
  bool number_float(double, const std::string& written) {
    // Integers too large for 64 bits arrive here too, written without a
    // fraction or an exponent.
    const bool integral = written.find_first_of(".eE") == std::string::npos;
    return value({.kind = integral ? Kind::OutOfRange : Kind::Fraction, .text = written});
  }
  bool string(std::string& v) { return value({.kind = Kind::String, .text = std::move(v)}); }
  bool binary(nlohmann::json::binary_t&) { return fails("unexpected binary value"); }

  bool start_object(std::size_t) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    if (!inRoot_ && !rootSeen_) {
      inRoot_ = rootSeen_ = true;
      return true;
    }
    return value({.kind = Kind::Object});
  }
  bool key(std::string& name) {
    if (skipDepth_ > 0) return true;
    field_ = fieldForKey(name);
    return true;
  }
  bool end_object() {
    if (skipDepth_ > 0) return --skipDepth_, true;
    inRoot_ = false;
    return true;
  }
  bool start_array(std::size_t) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    return value({.kind = Kind::List});
  }
  bool end_array() {
    if (skipDepth_ > 0) return --skipDepth_, true;
    // Only a known field's list is read (any other is skipped whole).
    if (field_) shadow_.*std::get<std::vector<std::string> Config::*>(kFieldMembers[*field_]) = std::move(list_);
    list_.clear();
    inList_ = false;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string_view what = e.what();
    if (const auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return fails(fmt::format("invalid JSON: {}", what));
  }

 private:
  bool fails(std::string text) {
    if (!error_) error_ = Error(std::move(text));
    return false;
  }

  bool fieldFails(std::string_view expected, const Value& v) {
    const std::string_view name = field_ ? kFieldNames[*field_] : std::string_view("a value");
    if (v.kind == Kind::OutOfRange) return fails(fmt::format("{}: {} is out of range for a 64-bit integer", name, v.text));
    if (v.kind == Kind::Fraction) return fails(fmt::format("{}: expected {}, got the number {}", name, expected, v.text));
    return fails(fmt::format("{}: expected {}, got {}", name, expected, kindName(v.kind)));
  }

  bool value(Value v) {
    if (skipDepth_ > 0) return true;
    if (!inRoot_) return fails(fmt::format("the file must hold one JSON object, not {}", kindName(v.kind)));
    if (inList_) {
      // A null element would become an empty entry, which matches every
      // file name: refused rather than guessed.
      if (v.kind != Kind::String) return fieldFails("a list of strings", v);
      list_.push_back(std::move(v.text));
      return true;
    }
    if (!field_) {
      if (v.kind == Kind::Object || v.kind == Kind::List) skipDepth_ = 1;
      return true;
    }
    return std::visit(
        Overloaded{
            [&](std::string Config::*member) {
              if (v.kind == Kind::String) shadow_.*member = std::move(v.text);
              return v.kind == Kind::String || v.kind == Kind::Null || fieldFails("a string", v);
            },
            [&](std::int64_t Config::*member) {
              if (v.kind == Kind::Integer) shadow_.*member = v.integer;
              return v.kind == Kind::Integer || v.kind == Kind::Null || fieldFails("an integer", v);
            },
            [&](bool Config::*member) {
              if (v.kind == Kind::Boolean) shadow_.*member = v.boolean;
              return v.kind == Kind::Boolean || v.kind == Kind::Null || fieldFails("true or false", v);
            },
            [&](std::vector<std::string> Config::*member) {
              if (v.kind == Kind::Null) shadow_.*member = {};
              if (v.kind == Kind::List) inList_ = true;
              return v.kind == Kind::List || v.kind == Kind::Null || fieldFails("a list of strings", v);
            },
        },
        kFieldMembers[*field_]);
  }

  Config& shadow_;
  std::optional<Error> error_;
  bool rootSeen_ = false;
  bool inRoot_ = false;
  bool inList_ = false;
  int skipDepth_ = 0;  // > 0 inside the value of a key that names no field
  std::optional<std::size_t> field_;
  std::vector<std::string> list_;
};

}  // namespace

std::string encodeConfig(const Config& config) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kCoreFieldCount; ++i) {
    out += "  ";
    appendJsonString(out, kFieldNames[i]);
    out += ": ";
    std::visit(Overloaded{
                   [&](std::string Config::*member) { appendJsonString(out, config.*member); },
                   [&](std::int64_t Config::*member) { out += std::to_string(config.*member); },
                   [&](bool Config::*member) { out += config.*member ? "true" : "false"; },
                   [&](std::vector<std::string> Config::*member) {
                     const auto& list = config.*member;
                     if (list.empty()) {
                       out += "[]";
                       return;
                     }
                     out += "[\n";
                     for (std::size_t k = 0; k < list.size(); ++k) {
                       out += "    ";
                       appendJsonString(out, list[k]);
                       out += k + 1 < list.size() ? ",\n" : "\n";
                     }
                     out += "  ]";
                   },
               },
               kFieldMembers[i]);
    out += i + 1 < kCoreFieldCount ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

Status createConfigFile(const std::string& path, platform::FileSystem& files) {
  // lstat: a dangling link is an entry too, and is never written through.
  const auto existing = files.lstat(path);
  if (existing) {
    return fail(Error(console::paint(console::kColorYellow, "Config file already exists at: ") + path));
  }
  if (existing.error() != ENOENT) {
    return fail(Error::wrap("Failed to check config file status: ", Error::fromErrno(path, existing.error())));
  }
  if (auto made = makeFolders(path::toFilesystem(path).parent_path(), files); !made) {
    return fail(Error::wrap("Failed to create config directory: ", made.error()));
  }
  // Encoding cannot fail ("Failed to marshal config: " has no cause here).
  if (auto written = writeNewFile(path, encodeConfig(loadDefaults()), files); !written) {
    return fail(Error::wrap("Failed to write config file: ", written.error()));
  }
  return {};
}

Status decodeConfig(Config& config, std::string_view json) {
  // The parser would skip a byte-order mark; the file format does not allow one.
  if (json.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON: byte-order mark at the start of the file");
  // The parser would also take a NUL byte for the end of the input and
  // ignore what follows; JSON allows none anywhere.
  if (const auto nul = json.find('\0'); nul != std::string_view::npos) {
    return fail(fmt::format("invalid JSON: NUL byte at offset {}", nul));
  }
  Config shadow = config;
  ShadowDecoder decoder(shadow);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &decoder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return fail(fmt::format("invalid JSON: {}", e.what()));
  }
  if (!parsed) return fail(decoder.error().value_or(Error("invalid JSON")));
  // The field decoder skips "Rules"; the rules are read from the parsed text.
  auto rules = decodeRulesMember(json);
  if (!rules) return fail(rules.error());
  if (*rules) shadow.Rules = std::move(**rules);
  config = std::move(shadow);
  return {};
}

Status loadConfigFile(Config& config, const std::string& path, platform::FileSystem& files) {
  auto text = readConfigText(path, files);
  if (!text) return fail(text.error());
  if (auto decoded = decodeConfig(config, *text); !decoded) return fail(Error::wrap(path + ": ", decoded.error()));
  return {};
}

std::string foldKey(std::string_view key) {
  std::string folded;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i).starts_with("\u212A")) {
      folded += 'k';
      i += 2;
    } else if (key.substr(i).starts_with("\u017F")) {
      folded += 's';
      i += 1;
    } else {
      folded += key[i];
    }
  }
  return toLowerAscii(folded);
}

}  // namespace tez::config
