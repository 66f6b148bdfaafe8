// Relocation of a configured installation directory to the place the program
// really runs from: the program's directory, one "../" per component of the
// configured bin directory that the target does not share, then the rest of
// the target. Results come from malloc and belong to the caller (free); null
// means "not relocated or cannot be worked out" and the caller keeps the
// configured directory. Nothing is printed and the process never ends here.
#pragma once

namespace ovix {

// Relocates `target_dir` for the program started as `program_path` (searched
// along "PATH" when it holds no '/'), given the configured `bin_dir`.
// Symbolic links in the program's path are resolved. Null when an argument
// is null or empty, when the program runs from `bin_dir` itself, when
// `bin_dir` and `target_dir` share no leading component, or when storage
// runs out. The result is not normalised, e.g. "/opt/x/bin/../libexec/ovix/".
[[nodiscard]] char *relocate_prefix(const char *program_path, const char *bin_dir,
                                    const char *target_dir);

// As relocate_prefix, but the program's path is taken as located, without
// resolving symbolic links.
[[nodiscard]] char *relocate_prefix_keep_links(const char *program_path, const char *bin_dir,
                                               const char *target_dir);

}  // namespace ovix
