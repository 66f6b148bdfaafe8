// In-place expansion of response-file arguments ("@" followed by a file name).
#pragma once

namespace ovix {

// Replaces every argument of `*argv` from the second on that begins with "@"
// by the arguments its file holds (split as by argv_split), expanding "@"
// arguments found in those files in the same place, depth first. An argument
// whose file is missing, unreadable or not seekable stays as it is.
//
// The caller's vector and texts are never written or freed. At the first
// file actually read, `*argv` is replaced by a new vector that owns its array
// and every text (release it with argv_free) and `*argc` is updated; so the
// pointer changes exactly when a response file was read.
//
// A file that is a directory, or the 2000th "@" argument met, ends the process
// with a message naming (*argv)[0] and status 1.
void argv_expand_response_files(int *argc, char ***argv);

}  // namespace ovix
