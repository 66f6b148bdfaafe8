// Locale-independent character classes and case maps for byte texts. Every
// table is fixed data built at compile time from the ASCII definitions below;
// bytes 0x80 to 0xFF belong to no class and map to themselves.
#pragma once

#include <array>
#include <cstdint>

namespace ovix {

inline constexpr std::uint16_t CC_BLANK = 0x0001;        // tab, space
inline constexpr std::uint16_t CC_CONTROL = 0x0002;      // 0x00-0x1F, 0x7F
inline constexpr std::uint16_t CC_DIGIT = 0x0004;        // 0-9
inline constexpr std::uint16_t CC_LOWER = 0x0008;        // a-z
inline constexpr std::uint16_t CC_PRINT = 0x0010;        // 0x20-0x7E
inline constexpr std::uint16_t CC_PUNCT = 0x0020;        // printable, not space/digit/letter
inline constexpr std::uint16_t CC_SPACE = 0x0040;        // tab, LF, VT, FF, CR, space
inline constexpr std::uint16_t CC_UPPER = 0x0080;        // A-Z
inline constexpr std::uint16_t CC_HEXDIGIT = 0x0100;     // 0-9, A-F, a-f
inline constexpr std::uint16_t CC_IDENT_START = 0x0200;  // A-Z, a-z, underscore
inline constexpr std::uint16_t CC_VSPACE = 0x0400;       // LF, CR
inline constexpr std::uint16_t CC_NVSPACE = 0x0800;      // NUL, tab, VT, FF, space

namespace char_class_detail {

constexpr bool in_range(unsigned c, unsigned low, unsigned high) {
  return low <= c && c <= high;
}

constexpr std::uint16_t classes_of(unsigned c) {
  const bool upper = in_range(c, 'A', 'Z');
  const bool lower = in_range(c, 'a', 'z');
  const bool digit = in_range(c, '0', '9');
  const bool print = in_range(c, 0x20, 0x7E);
  std::uint16_t bits = 0;
  if (c == '\t' || c == ' ') bits |= CC_BLANK;
  if (c <= 0x1F || c == 0x7F) bits |= CC_CONTROL;
  if (digit) bits |= CC_DIGIT;
  if (lower) bits |= CC_LOWER;
  if (print) bits |= CC_PRINT;
  if (print && c != ' ' && !digit && !upper && !lower) bits |= CC_PUNCT;
  if (in_range(c, '\t', '\r') || c == ' ') bits |= CC_SPACE;
  if (upper) bits |= CC_UPPER;
  if (digit || in_range(c, 'A', 'F') || in_range(c, 'a', 'f')) bits |= CC_HEXDIGIT;
  if (upper || lower || c == '_') bits |= CC_IDENT_START;
  if (c == '\n' || c == '\r') bits |= CC_VSPACE;
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ') bits |= CC_NVSPACE;
  return bits;
}

constexpr std::array<std::uint16_t, 256> make_class_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = classes_of(c);
  return table;
}

constexpr std::array<unsigned char, 256> make_case_map(unsigned from_low, unsigned to_low) {
  std::array<unsigned char, 256> map{};
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned mapped = in_range(c, from_low, from_low + 25) ? c - from_low + to_low : c;
    map[c] = static_cast<unsigned char>(mapped);
  }
  return map;
}

}  // namespace char_class_detail

// Class bits of each byte value, indexed by the byte taken as unsigned.
inline constexpr std::array<std::uint16_t, 256> char_class_table =
    char_class_detail::make_class_table();

// A-Z to a-z, every other byte to itself.
inline constexpr std::array<unsigned char, 256> lower_case_map =
    char_class_detail::make_case_map('A', 'a');

// a-z to A-Z, every other byte to itself.
inline constexpr std::array<unsigned char, 256> upper_case_map =
    char_class_detail::make_case_map('a', 'A');

// True when byte `c` is in any of the classes in `classes`.
[[nodiscard]] constexpr bool cc_is(unsigned char c, std::uint16_t classes) {
  return (char_class_table[c] & classes) != 0;
}

}  // namespace ovix
