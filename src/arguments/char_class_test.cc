/*
 * Checks the character-class table and case maps against a separate restatement of each class,
 * written as a membership test from its member list. Every byte from 0 to 255 is compared one
 * class bit at a time, then as a whole table entry. The case-map test finds each expected mapping
 * by a letter's position in one alphabet string, which picks its partner in the other.
 */
#include "arguments/char_class.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace ovix {
namespace {

// The class definitions, restated here from their member lists rather than
// from the code that builds the table.
bool listed(unsigned c, const char *members) {
  // Zero is excluded because strchr also finds the terminating NUL of any string, so byte 0 would
  // otherwise count as a member of every listed class.
  return c != 0 && std::strchr(members, static_cast<int>(c)) != nullptr;
}

constexpr const char *kDigits = "0123456789";
constexpr const char *kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr const char *kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char *kPunct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

struct class_definition {
  std::uint16_t bit;
  const char *name;
  bool (*member)(unsigned c);
};

const class_definition kDefinitions[] = {
    {CC_BLANK, "blank", [](unsigned c) { return c == 9 || c == 32; }},
    {CC_CONTROL, "control", [](unsigned c) { return c < 32 || c == 127; }},
    {CC_DIGIT, "digit", [](unsigned c) { return listed(c, kDigits); }},
    {CC_LOWER, "lower", [](unsigned c) { return listed(c, kLower); }},
    {CC_PRINT, "print", [](unsigned c) { return c >= 32 && c < 127; }},
    {CC_PUNCT, "punct", [](unsigned c) { return listed(c, kPunct); }},
    {CC_SPACE, "space", [](unsigned c) { return (c >= 9 && c <= 13) || c == 32; }},
    {CC_UPPER, "upper", [](unsigned c) { return listed(c, kUpper); }},
    {CC_HEXDIGIT, "hexdigit",
     [](unsigned c) { return listed(c, kDigits) || listed(c, "abcdefABCDEF"); }},
    {CC_IDENT_START, "ident_start",
     [](unsigned c) { return listed(c, kLower) || listed(c, kUpper) || c == '_'; }},
    {CC_VSPACE, "vspace", [](unsigned c) { return c == 10 || c == 13; }},
    {CC_NVSPACE, "nvspace",
     [](unsigned c) { return c == 0 || c == 9 || c == 11 || c == 12 || c == 32; }},
};

TEST(CharClassTest, EveryByteHasExactlyItsDefinedClasses) {
  std::uint16_t all_bits = 0;
  for (const class_definition &d : kDefinitions) all_bits |= d.bit;
  // 0x0FFF means the twelve definitions together cover every bit from 0x0001 to 0x0800, so a class
  // bit with no definition here fails this check.
  EXPECT_EQ(all_bits, 0x0FFF);

  for (unsigned c = 0; c < 256; ++c) {
    std::uint16_t expected = 0;
    for (const class_definition &d : kDefinitions) {
      if (d.member(c)) expected |= d.bit;
      EXPECT_EQ(cc_is(static_cast<unsigned char>(c), d.bit), d.member(c))
          << "byte " << c << " class " << d.name;
    }
    EXPECT_EQ(char_class_table[c], expected) << "byte " << c;
    if (c >= 0x80) {
      // Bytes from 0x80 up must have no class at all, so the is_space check in argv_text never
      // separates arguments on them.
      EXPECT_EQ(char_class_table[c], 0) << "byte " << c;
    }
  }
}

TEST(CharClassTest, CaseMapsChangeOnlyAsciiLetters) {
  for (unsigned c = 0; c < 256; ++c) {
    const char *lower_at = listed(c, kLower) ? std::strchr(kLower, static_cast<int>(c)) : nullptr;
    const char *upper_at = listed(c, kUpper) ? std::strchr(kUpper, static_cast<int>(c)) : nullptr;
    // Example: 'Q' is at index 16 in kUpper, so its expected lower-case value is kLower[16], which
    // is 'q'; any byte not in kUpper is expected to map to itself.
    const unsigned to_lower =
        upper_at != nullptr ? static_cast<unsigned char>(kLower[upper_at - kUpper]) : c;
    const unsigned to_upper =
        lower_at != nullptr ? static_cast<unsigned char>(kUpper[lower_at - kLower]) : c;
    EXPECT_EQ(lower_case_map[c], to_lower) << "byte " << c;
    EXPECT_EQ(upper_case_map[c], to_upper) << "byte " << c;
  }
}

// The table is usable where only constant expressions are allowed.
static_assert(cc_is(' ', CC_SPACE) && !cc_is(0xA0, CC_SPACE) && lower_case_map['Q'] == 'q');

}  // namespace
}  // namespace ovix
