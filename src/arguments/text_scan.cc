#include "arguments/text_scan.h"

#include <array>
#include <cstdint>

#include "arguments/char_class.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovix {
namespace {

constexpr std::array<bool, 256> make_special_table() {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = c == 0 || cc_is(static_cast<unsigned char>(c), CC_SPACE) || c == '\'' || c == '"' ||
               c == '\\';
  }
  return table;
}

constexpr std::array<bool, 256> special = make_special_table();

inline bool is_special(char c) {
  return special[static_cast<unsigned char>(c)];
}

// Every special byte is at most 0x27 (quote) or is the backslash, and few
// ordinary bytes of a file name are below 0x28, so a block is tested for
// those two conditions first and only its candidates against the table.
constexpr unsigned char highest_low_special = '\'';
static_assert(highest_low_special == 0x27);

constexpr bool low_specials_are_all_below_quote() {
  for (unsigned c = 0; c < 256; ++c) {
    if (special[c] && c != '\\' && c > highest_low_special) return false;
  }
  return true;
}
static_assert(low_specials_are_all_below_quote());

}  // namespace

const char *text_scan_special(const char *p, const char *end) {
#if defined(__SSE2__)
  const __m128i low_limit = _mm_set1_epi8(static_cast<char>(highest_low_special));
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Unsigned "at most 0x27": the minimum with the limit is the byte itself.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, low_limit), block);
    const __m128i candidates = _mm_or_si128(low, _mm_cmpeq_epi8(block, backslash));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(candidates));
    while (mask != 0) {
      const int at = __builtin_ctz(mask);
      if (is_special(p[at])) return p + at;
      mask &= mask - 1;
    }
    p += 16;
  }
#endif
  while (p < end && !is_special(*p)) ++p;
  return p;
}

}  // namespace ovix
