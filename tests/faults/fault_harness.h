// Running the built programs under faults: a whole argument vector (also an
// empty one), a whole environment, extra inherited descriptors, resource
// limits, another user, a command in front (strace), and a start that the
// test can finish later. The installation trees and the recording tool are
// the ones of the other whole-program tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wrapper_harness.h"

namespace ovix_test {

extern const char *const fault_inject_path;  // the LD_PRELOAD library
extern const char *const probe_tool_path;    // the environment/descriptor probe

// True when the programs carry AddressSanitizer (preloaded allocators and
// address-space limits do not mix with it).
bool programs_sanitized();
// True when the test runs under valgrind (the script says so).
bool under_valgrind();

struct fault_options {
  std::vector<std::string> argv;              // the whole vector, program name included
  std::vector<std::string> env;               // the whole environment
  std::string cwd;                            // default: the tree's scratch directory
  std::vector<std::string> prefix;            // a command to run the program through
  std::vector<int> inherit;                   // descriptors above 2 left open for it
  std::optional<rlim_t> file_size_limit;      // with SIGXFSZ ignored
  std::optional<rlim_t> address_space_limit;  // RLIMIT_AS
  std::optional<rlim_t> core_limit;           // RLIMIT_CORE
  std::optional<mode_t> umask;
  bool as_nobody = false;  // run as uid/gid 65534 (only when root)
  // In a mount namespace of the program's own: these directories made
  // read-only, then these made writable again (in this order).
  std::vector<std::string> read_only_dirs;
  std::vector<std::string> writable_dirs;
};

// Exit status of a start that could not set up its mount namespace.
constexpr int mount_setup_failed = 123;

// True when this process may make mount namespaces and mounts (root, in a
// sandbox that allows it).
bool mount_namespaces_work();
// Moves this process into a mount namespace of its own, so that the mounts
// it makes next are seen only by it and its children.
bool enter_private_mounts();

struct started_program {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Environment the programs usually get in a tree: PATH, TMPDIR and the
// recording file, with leak reports of the sanitizer off (the programs free
// nothing before they exit, by design).
std::vector<std::string> default_env(const installation &tree);

started_program start_program(const installation &tree, const std::string &program,
                              const fault_options &options);
// Collects standard output and error until both close, then waits.
run_result finish_program(started_program *started);
run_result run_faulty(const installation &tree, const std::string &program,
                      const fault_options &options);

// Opens the FIFO `fifo` for writing once the program `pid` has opened it for
// reading; -1 when the program ended first or took longer than a minute.
int open_when_read(const std::string &fifo, pid_t pid);

// Waits until the program `pid` is held in an open() (as by a FIFO without a
// writer); false when it ended first or took longer than a minute.
bool wait_until_held_in_open(pid_t pid);

// The path of `name` along the test's own PATH, or "" when it is not there.
std::string find_on_path(const std::string &name);

// The name of every entry of `dir` (not "." and ".."), sorted; none when
// the directory cannot be read.
std::vector<std::string> entries_of(const std::string &dir);

std::string read_file(const std::string &path);

// What the probe tool wrote down; removes the record.
struct probe_record {
  bool ran = false;
  std::vector<std::string> env;
  std::map<int, std::string> fds;  // descriptor -> what it refers to
  std::vector<std::string> stats;  // one per "@" argument
};
probe_record take_probe(const std::string &record_file);

// The text of `args` as a response file that splits back into exactly
// these arguments: each byte behind a backslash, a newline between single
// quotes, an empty argument as ''.
std::string response_text(const std::vector<std::string> &args);

// The arguments `text` splits into, as a tool reading a response file sees
// them.
std::vector<std::string> split_arguments(const std::string &text);

// A description of a raw wait status, for failure messages.
std::string describe_status(int status);

}  // namespace ovix_test
