// SPDX-License-Identifier: Apache-2.0
// Fuzzes the configuration-file decoder with arbitrary bytes. A failed decode
// must leave the record as it was; a successful one must survive encoding
// and decoding again unchanged (the encoding, as create-config writes it,
// holds the core fields; the administrators' ones are carried over).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.h"
#include "fuzz_check.h"

namespace {

using tez::config::Config;

bool textsAreValidUtf8(const Config& config) {
  for (const auto& member : tez::config::kFieldMembers) {
    const bool valid = std::visit(
        [&](auto pointer) {
          const auto& field = config.*pointer;
          using FieldType = std::decay_t<decltype(field)>;
          if constexpr (std::is_same_v<FieldType, std::string>) {
            return tez::fuzz::isValidUtf8(field);
          } else if constexpr (std::is_same_v<FieldType, std::vector<std::string>>) {
            for (const std::string& entry : field) {
              if (!tez::fuzz::isValidUtf8(entry)) return false;
            }
            return true;
          } else {
            return true;
          }
        },
        member);
    if (!valid) return false;
  }
  return true;
}

// A blank record holding the administrators' fields of `config`: what
// decoding its encoding must rebuild into `config` itself.
Config blankWithAdminFieldsOf(const Config& config) {
  Config blank;
  for (std::size_t i = tez::config::kCoreFieldCount; i < tez::config::kFieldMembers.size(); ++i) {
    std::visit([&](auto pointer) { blank.*pointer = config.*pointer; }, tez::config::kFieldMembers[i]);
  }
  return blank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  static const Config defaults = tez::config::loadDefaults();

  Config config = defaults;
  const tez::Status decoded = tez::config::decodeConfig(config, json);

  // Whether a text decodes never depends on the record it is decoded over.
  Config blank;
  FUZZ_CHECK(tez::config::decodeConfig(blank, json).has_value() == decoded.has_value());

  if (!decoded) {
    FUZZ_CHECK(config == defaults);
    FUZZ_CHECK(!decoded.error().text().empty());
    return 0;
  }

  // The encoding names every core field, so decoding it over a record that
  // holds only the administrators' fields rebuilds the whole record.
  const std::string encoded = tez::config::encodeConfig(config);
  Config again = blankWithAdminFieldsOf(config);
  const tez::Status redecoded = tez::config::decodeConfig(again, encoded);
  FUZZ_CHECK(redecoded.has_value());
  if (textsAreValidUtf8(config)) {
    FUZZ_CHECK(again == config);
  } else {
    // Ill-formed bytes were written as U+FFFD; from then on the record is stable.
    FUZZ_CHECK(textsAreValidUtf8(again));
    Config third = blankWithAdminFieldsOf(again);
    FUZZ_CHECK(tez::config::decodeConfig(third, tez::config::encodeConfig(again)).has_value());
    FUZZ_CHECK(third == again);
  }
  return 0;
}
