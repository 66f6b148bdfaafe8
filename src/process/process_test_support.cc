/*
 * Provides the helpers behind the process tests: file and directory reading, argument and
 * environment vectors whose pointers refer to owned strings, and a back-end that wraps each
 * pex_spawn_ops entry. The back-end appends one event word per call and tracks in recorder().held
 * the descriptors the parent holds. Releasing one it does not hold is logged as a fault. It fails
 * a chosen call by its 1-based number. ProcessTest::SetUp resets that shared record and snapshots
 * the open descriptors. TearDown then requires the same descriptors, no faults and no holds.
 */
#include "process/process_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovix::process_test {

std::set<int> open_descriptors() {
  std::set<int> fds;
  // Where /proc/self/fd cannot be opened the set is empty, so TearDown's before-and-after
  // comparison always matches.
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // The directory stream's own descriptor appears in the listing but is closed right after, so it
  // is left out.
  int own = dirfd(dir);
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

std::string read_stream(FILE *stream) {
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  return text;
}

std::string read_file(const std::string &path) {
  FILE *stream = std::fopen(path.c_str(), "r");
  // A marker rather than an empty string, so a missing file can never equal expected content such
  // as "".
  if (stream == nullptr) return "<missing " + path + ">";
  std::string text = read_stream(stream);
  std::fclose(stream);
  return text;
}

void write_file(const std::string &path, const std::string &text) {
  FILE *stream = std::fopen(path.c_str(), "w");
  // An ASSERT in a void helper returns only from the helper, so the calling test goes on after the
  // failure is reported.
  ASSERT_NE(stream, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fclose(stream);
}

bool file_exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // Sorted so tests can compare listings with whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

shell_command::shell_command(const std::string &script) : parts_{"sh", "-c", script} {
  // The pointers refer to the buffers of parts_, which never changes after construction; copying
  // is deleted so they cannot dangle in a copy.
  for (std::string &part : parts_) pointers_.push_back(part.data());
  pointers_.push_back(nullptr);
}

environment::environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
  for (std::string &entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

backend_record &recorder() {
  // One record shared by every test; SetUp replaces it with a fresh one.
  static backend_record record;
  return record;
}

namespace {

void note_opened(int fd) {
  // A failed open returns a negative value and is not recorded.
  if (fd >= 0) recorder().held.insert(fd);
}

// The parent no longer holds `fd`: closed, or handed to a stream or a child.
void note_released(int fd, const char *how) {
  // erase returns 0 when the descriptor was already released or never opened through the back-end.
  if (recorder().held.erase(fd) == 0)
    recorder().faults.push_back(std::string(how) + " of descriptor " + std::to_string(fd) +
                                " that is not held");
}

bool injected(int call, int wanted) {
  // The counters are incremented before the check, so fail_open_output_call = 2 lets the first
  // call through and fails the second.
  return wanted != 0 && call == wanted;
}

int rec_open_input(pex_pipeline *pipeline, const char *name, int binary) {
  recorder().events.emplace_back("open_input");
  int fd = pex_spawn_ops.open_input(pipeline, name, binary);
  note_opened(fd);
  return fd;
}

int rec_open_output(pex_pipeline *pipeline, const char *name, int binary, int append) {
  backend_record &record = recorder();
  record.events.emplace_back("open_output");
  // The injected failure returns before the real call, so no file is opened and nothing is held.
  if (injected(++record.open_output_calls, record.fail_open_output_call)) {
    errno = record.fail_errno;
    return -1;
  }
  int fd = pex_spawn_ops.open_output(pipeline, name, binary, append);
  note_opened(fd);
  return fd;
}

std::int32_t rec_spawn_child(pex_pipeline *pipeline, int flags, const char *executable,
                             char *const *argv, char *const *env, int in, int out, int errdes,
                             int toclose, const char **errmsg, int *err) {
  backend_record &record = recorder();
  record.events.emplace_back("spawn");
  record.spawns.push_back({flags, in, out, errdes, toclose});
  // Each descriptor given to the child is paired with the standard slot it fills. A pair such as
  // {0, 0} is the caller's own descriptor and is never counted as released.
  const int copies[][2] = {{in, 0}, {out, 1}, {errdes, 2}};
  if (record.spawn_close_fails) {
    // As if the child had started and a close of a parent's copy then failed.
    for (const auto &copy : copies) {
      if (copy[0] == copy[1]) continue;
      note_released(copy[0], "close in spawn_child");
      close(copy[0]);
    }
    *errmsg = pex_close_failed_message;
    *err = record.fail_errno;
    return -1;
  }
  std::int32_t pid = pex_spawn_ops.spawn_child(pipeline, flags, executable, argv, env, in, out,
                                               errdes, toclose, errmsg, err);
  // The parent's copies count as given up when a pid came back or the error is the close-failure
  // message; any other failure leaves them held.
  if (pid >= 0 || std::strcmp(*errmsg, pex_close_failed_message) == 0) {
    for (const auto &copy : copies)
      if (copy[0] != copy[1]) note_released(copy[0], "close in spawn_child");
  }
  return pid;
}

int rec_close_fd(pex_pipeline *pipeline, int fd) {
  backend_record &record = recorder();
  record.events.emplace_back("close");
  // Marked released before the real close, and the injected failure comes after it, so the
  // descriptor is really closed even when -1 is reported.
  note_released(fd, "close_fd");
  int result = pex_spawn_ops.close_fd(pipeline, fd);
  if (injected(++record.close_calls, record.fail_close_call)) {
    errno = record.fail_errno;
    return -1;
  }
  return result;
}

int rec_wait_child(pex_pipeline *pipeline, std::int32_t pid, int *status, pex_cpu_time *time,
                   int kill_request, const char **errmsg, int *err) {
  recorder().events.emplace_back("wait");
  int result = pex_spawn_ops.wait_child(pipeline, pid, status, time, kill_request, errmsg, err);
  // The status is recorded as the wrapped call left it, next to its result.
  recorder().waits.push_back({pid, kill_request, *status, result});
  return result;
}

int rec_make_pipe(pex_pipeline *pipeline, int *fds, int binary) {
  backend_record &record = recorder();
  record.events.emplace_back("make_pipe");
  if (injected(++record.make_pipe_calls, record.fail_make_pipe_call)) {
    errno = record.fail_errno;
    return -1;
  }
  int result = pex_spawn_ops.make_pipe(pipeline, fds, binary);
  // Both ends are held only when the pipe was made.
  if (result >= 0) {
    note_opened(fds[0]);
    note_opened(fds[1]);
  }
  return result;
}

FILE *rec_stream_read(pex_pipeline *pipeline, int fd, int binary) {
  recorder().events.emplace_back("stream_read");
  FILE *stream = pex_spawn_ops.stream_read(pipeline, fd, binary);
  // Once a stream wraps the descriptor, the parent no longer holds it as a raw descriptor.
  if (stream != nullptr) note_released(fd, "stream_read");
  return stream;
}

FILE *rec_stream_write(pex_pipeline *pipeline, int fd, int binary) {
  recorder().events.emplace_back("stream_write");
  FILE *stream = pex_spawn_ops.stream_write(pipeline, fd, binary);
  if (stream != nullptr) note_released(fd, "stream_write");
  return stream;
}

void rec_cleanup(pex_pipeline *pipeline) {
  recorder().events.emplace_back("cleanup");
  ++recorder().cleanup_calls;
  pex_spawn_ops.cleanup(pipeline);
}

}  // namespace

// Positional initialisation, so the order must match the fields of pex_backend_ops.
const pex_backend_ops recording_ops = {
    rec_open_input, rec_open_output, rec_spawn_child,  rec_close_fd, rec_wait_child,
    rec_make_pipe,  rec_stream_read, rec_stream_write, rec_cleanup,
};

void ProcessTest::SetUp() {
  recorder() = backend_record{};
  // Taken before the test directory exists and before any back-end call, so every descriptor the
  // test opens must be closed again.
  fds_before_ = open_descriptors();
  // mkdtemp rewrites the X's in place, hence a writable array.
  char base[] = "/tmp/ovix-process-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  dir_ = base;
}

void ProcessTest::TearDown() {
  // Only plain entries are removed; rmdir fails if anything else remains.
  for (const std::string &name : list_dir(dir_)) std::remove(path(name).c_str());
  rmdir(dir_.c_str());
  EXPECT_EQ(open_descriptors(), fds_before_) << "descriptors left open";
  // gtest evaluates the streamed message only on failure, so front() and begin() are reached only
  // on a non-empty container.
  EXPECT_TRUE(recorder().faults.empty()) << recorder().faults.front();
  EXPECT_TRUE(recorder().held.empty()) << "the back-end still holds " << *recorder().held.begin();
}

standard_redirect::standard_redirect(const std::string &in, const std::string &out,
                                     const std::string &err) {
  // Flushed first so output buffered before the swap reaches the original targets.
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string *paths[] = {&in, &out, &err};
  for (int fd = 0; fd < 3; ++fd) {
    // The originals are kept on new descriptors for the destructor to restore.
    saved_[fd] = dup(fd);
    int file = fd == 0 ? open(paths[fd]->c_str(), O_RDONLY)
                       : open(paths[fd]->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // After dup2 the opened file is reachable through the standard slot, so its own descriptor is
    // closed to keep the descriptor count unchanged.
    dup2(file, fd);
    close(file);
  }
}

standard_redirect::~standard_redirect() {
  // Flushed so output written while redirected lands in the files and not on the restored streams.
  std::fflush(stdout);
  std::fflush(stderr);
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved_[fd], fd);
    // Closing the saved copies returns the process to the descriptor set that TearDown compares
    // against.
    close(saved_[fd]);
  }
}

}  // namespace ovix::process_test
