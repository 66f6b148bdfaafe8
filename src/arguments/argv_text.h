// The response-file text format: splitting a text into arguments and writing
// an argument vector back as such text. An argument vector is an array of
// NUL-terminated byte texts ended by a null pointer; a vector made here owns
// the array and each text, all separate blocks to be released with free()
// (argv_free does both). Bytes 0x80 to 0xFF are ordinary characters.
#pragma once

#include <cstdio>

namespace ovix {

// Splits `text` into arguments: space-class characters separate them,
// single quotes keep everything up to the closing quote, double quotes keep
// everything but honour a backslash before $ ` " \ and newline, and a
// backslash outside quotes adds the next character (backslash-newline joins
// lines). Open quotes or a trailing backslash at the end are accepted.
// Returns a new vector (no arguments for an empty or blank text), or null
// only when `text` is null.
[[nodiscard]] char **argv_split(const char *text);

// Writes each argument of `argv` on a line of its own so that argv_split
// gives it back exactly: a backslash goes before each space-class character
// (newline excepted), quote and backslash, a newline is written between single
// quotes, and an empty argument as "". A null vector writes nothing.
// Returns 0 when everything was written, 1 when `stream` is null or a write
// failed; output made before the failure stays in the stream. The stream is
// not closed.
[[nodiscard]] int argv_write(char *const *argv, FILE *stream);

// New vector holding copies of every text of `argv`; null for a null vector.
[[nodiscard]] char **argv_dup(char *const *argv);

// Frees every text of `argv`, then the array. A null vector is ignored.
void argv_free(char **argv);

// Number of entries before the null pointer; 0 for a null vector.
[[nodiscard]] int argv_count(char *const *argv);

}  // namespace ovix
