// The round trip of arguments through one temporary response file: the
// expansion of "@" arguments, the hand-over of the tool's arguments through
// the new file, which the caller removes after the run.
#pragma once

namespace ovix {

// Expands the response files among the arguments in place. When at least one
// was read, creates an empty temporary file at once and returns its name
// (never freed); otherwise returns null and leaves `argc`/`argv` as they were.
// A directory or too many response files end the process (status 1).
[[nodiscard]] char *driver_expand_response_files(int *argc, char ***argv);

// Writes tool_argv[1] on (everything but the tool path) into the file
// `response_file_path` in the response-file format. When the file cannot be
// opened, written or closed, reports it, removes the file and exits with
// status 1.
void driver_hand_over(const char *response_file_path, char *const *tool_argv);

}  // namespace ovix
