// A plain model of the response-file splitting rules, one character at a
// time through the five quoting states, for the fuzz targets to compare the
// real splitter against. Slow and obvious on purpose.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ovix {

inline bool fuzz_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The arguments of `text` (which holds no NUL).
inline std::vector<std::string> fuzz_reference_split(std::string_view text) {
  enum class state { plain, escaped, single, double_quoted, double_escaped };
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && fuzz_is_space(text[i])) ++i;
    if (i == n) break;
    std::string arg;
    state st = state::plain;
    for (; i < n; ++i) {
      const char c = text[i];
      if (st == state::plain) {
        if (fuzz_is_space(c)) break;
        if (c == '\\') {
          st = state::escaped;
        } else if (c == '\'') {
          st = state::single;
        } else if (c == '"') {
          st = state::double_quoted;
        } else {
          arg += c;
        }
      } else if (st == state::escaped) {
        if (c != '\n') arg += c;
        st = state::plain;
      } else if (st == state::single) {
        if (c == '\'') {
          st = state::plain;
        } else {
          arg += c;
        }
      } else if (st == state::double_quoted) {
        if (c == '"') {
          st = state::plain;
        } else if (c == '\\') {
          const bool at_end = i + 1 == n;
          const std::string_view special = "$`\"\\\n";
          if (at_end || special.find(text[i + 1]) != std::string_view::npos) {
            st = state::double_escaped;
          } else {
            arg += c;
          }
        } else {
          arg += c;
        }
      } else {
        if (c != '\n') arg += c;
        st = state::double_quoted;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// The pieces of `text` between separators: one more than there are
// separators, empty ones included. Fuzz inputs are laid out this way.
inline std::vector<std::string> fuzz_pieces(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      pieces.emplace_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  return pieces;
}

// Reports a broken property and aborts, so that the fuzzer keeps the input.
[[noreturn]] inline void fuzz_fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void fuzz_check(bool holds, const char *what) {
  if (!holds) fuzz_fail(what);
}

}  // namespace ovix
