// Finding the next byte that the response-file format treats specially, many
// bytes at a time. Splitting and writing both spend most of their time
// stepping over the ordinary bytes of long file names; this is that step.
#pragma once

namespace ovix {

// First byte in [p, end) that ends a run of ordinary characters outside
// quotes: a space-class character, a quote, a backslash or a NUL. Returns
// `end` when there is none. Reads nothing at or past `end`.
[[nodiscard]] const char *text_scan_special(const char *p, const char *end);

}  // namespace ovix
