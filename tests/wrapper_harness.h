// Whole-program test harness: a temporary tree shaped like an installed
// compiler, a way to run a built program in it as a user would, and the
// reading of what the recording tool wrote down.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovix_test {

// The built programs and the recording tool, as the build passed them in.
struct built_program {
  const char *wrapper_name;  // "ovix-ar", ...
  const char *tool_name;     // "ar", ...
  const char *built_path;
};
extern const built_program built_ar, built_ranlib, built_nm;
extern const char *const recording_tool_path;

// A fresh installation tree under a new temporary directory, removed again
// by the destructor. Every directory text ends in '/' and is spelled as the
// programs spell it after relocation (with "../" pieces, not normalised).
class installation {
 public:
  installation();
  ~installation();
  installation(const installation &) = delete;
  installation &operator=(const installation &) = delete;

  std::string root;          // the temporary directory, links resolved
  std::string bin_dir;       // where the programs go
  std::string tool_dir;      // <root>/<target>/bin/, reached from the library directory
  std::string internal_dir;  // <libexec>/ovix/<target>/<version>/
  std::string path_dir;      // a directory for PATH
  std::string scratch_dir;   // the programs' working directory
  std::string tmp_dir;       // TMPDIR (without its trailing '/', as given)
  std::string record_file;   // where the recording tool writes

  // Copies a built program into bin_dir and returns its path there.
  std::string install_program(const built_program &program);
  // Puts the recording tool into `dir` under `name`.
  void put_tool(const std::string &dir, const std::string &name) const;
  // Puts an (empty) plug-in file into `dir`.
  void put_plugin(const std::string &dir) const;
  // The usual tree: the program, the plug-in in internal_dir and the tool
  // under its bare name in tool_dir. Returns the program's path.
  std::string standard(const built_program &program);
  // Names of the files in tmp_dir.
  std::vector<std::string> temporary_files() const;
  // Moves the tree to a new root and updates every member.
  void move_to(const std::string &new_root);
};

struct run_options {
  std::vector<std::string> args;        // after the program name
  std::optional<std::string> argv0;     // default: the executed path
  std::optional<std::string> path_env;  // default: path_dir; see unset_path
  bool unset_path = false;
  std::vector<std::pair<std::string, std::string>> env;  // added to the defaults
  std::string tmpdir;                                    // default: tmp_dir
  std::string stdin_text;
  std::optional<rlim_t> file_size_limit;  // with SIGXFSZ ignored
};

struct run_result {
  int status = -1;  // raw wait status of the program
  std::string out;
  std::string err;
  bool exited_with(int code) const;
};

// Reads the program's standard output and error from their pipes until both
// end, closes them, and waits for `pid`; the status goes into the result.
run_result collect_program(pid_t pid, int out, int err);

// Runs `program` in the tree's scratch directory with a clean environment
// (PATH, TMPDIR, the recording variables) and only descriptors 0 to 2 open.
run_result run_program(const installation &tree, const std::string &program,
                       const run_options &options);

// What the recording tool wrote down; `ran` is false when it did not run.
// Reading removes the record, so a tree can be used for several runs.
struct recording {
  bool ran = false;
  std::string fds;
  std::vector<std::string> args;
  std::map<std::size_t, std::optional<std::string>> files;  // by argument index
};
recording take_recording(const installation &tree);

// Writes `bytes` to `path`.
void write_file(const std::string &path, const std::string &bytes);

}  // namespace ovix_test
