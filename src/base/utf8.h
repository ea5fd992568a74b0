// SPDX-License-Identifier: Apache-2.0
// The one UTF-8 reader of the program: code points one at a time, strict
// (overlong forms, surrogates and values above U+10FFFF are invalid, one
// byte at a time), and the terminal columns a text takes. Every walk over
// UTF-8 text goes through here, so the rules hold alike for names, help
// texts and tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tez::utf8 {

// One decoded code point and the bytes it took; an invalid byte is one
// byte with `valid` false.
struct CodePoint {
  char32_t value = 0;
  std::size_t size = 1;
  bool valid = true;
};

// The code point at text[at] (at < text.size()).
CodePoint decode(std::string_view text, std::size_t at);

// Appends the code point's UTF-8 form (point <= U+10FFFF, no surrogate).
void append(std::string& out, char32_t point);

// A continuation byte (10xxxxxx), never the start of a character.
constexpr bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Code points of a text, an invalid byte counting one.
std::size_t count(std::string_view text);

// Terminal columns of a text without escape codes: one per code point, two
// for the pictographs (U+1F000 and above) that terminals draw double wide;
// an invalid byte counts one.
std::size_t columns(std::string_view text);

// The text as valid UTF-8: every invalid byte becomes U+FFFD. A name that
// is not UTF-8 is shown so wherever a UTF-8 text is required (the JSON
// report), and never stops the program.
std::string lossy(std::string_view text);

}  // namespace tez::utf8
