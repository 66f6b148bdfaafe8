// Shared by the process tests: a fixture that gives each test a fresh
// directory and proves that no descriptor outlives it, shell children, and a
// back-end that wraps pex_spawn_ops to record what the pipeline does and to
// inject the failures a real system does not produce on demand.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "process/pex_backend.h"

namespace ovix::process_test {

[[nodiscard]] std::set<int> open_descriptors();
[[nodiscard]] std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
[[nodiscard]] bool file_exists(const std::string &path);
[[nodiscard]] std::vector<std::string> list_dir(const std::string &dir);  // sorted, no dot entries
[[nodiscard]] std::string read_stream(FILE *stream);

// The argument vector {"sh", "-c", script}.
class shell_command {
 public:
  explicit shell_command(const std::string &script);
  shell_command(const shell_command &) = delete;
  shell_command &operator=(const shell_command &) = delete;
  [[nodiscard]] char *const *argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> parts_;
  std::vector<char *> pointers_;
};

// A null-terminated vector of "NAME=value" texts.
class environment {
 public:
  explicit environment(std::vector<std::string> entries);
  environment(const environment &) = delete;
  environment &operator=(const environment &) = delete;
  [[nodiscard]] char *const *get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char *> pointers_;
};

// What recording_ops saw, and the failures it is told to inject.
struct backend_record {
  struct wait_call {
    std::int32_t pid;
    int kill_request;
    int status;
    int result;
  };
  struct spawn_call {
    int flags;
    int in;
    int out;
    int errdes;
    int toclose;
  };

  // Descriptors opened through the back-end that the parent still holds.
  std::set<int> held;
  // Double closes and closes of descriptors the back-end never opened.
  std::vector<std::string> faults;
  // One word per call, in order: "open_input", "open_output", "spawn", ...
  std::vector<std::string> events;
  std::vector<wait_call> waits;
  std::vector<spawn_call> spawns;

  // 1-based number of the call to fail; 0 fails none.
  int fail_open_output_call = 0;
  int fail_make_pipe_call = 0;
  int fail_close_call = 0;  // that close_fd closes, then reports failure
  // spawn_child starts nothing, closes the copies and reports "close".
  bool spawn_close_fails = false;
  int fail_errno = 0;

  int open_output_calls = 0;
  int make_pipe_calls = 0;
  int close_calls = 0;
  int cleanup_calls = 0;
};

[[nodiscard]] backend_record &recorder();
extern const pex_backend_ops recording_ops;

// Gives each test a fresh directory and a fresh recorder; fails the test when
// a descriptor opened during it is still open, or the recorder saw a fault
// or still holds a descriptor.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::set<int> fds_before_;
};

// Points the process's standard descriptors at files for the life of the
// object, so a child that shares them can be observed.
class standard_redirect {
 public:
  standard_redirect(const std::string &in, const std::string &out, const std::string &err);
  ~standard_redirect();
  standard_redirect(const standard_redirect &) = delete;
  standard_redirect &operator=(const standard_redirect &) = delete;

 private:
  int saved_[3];
};

}  // namespace ovix::process_test
