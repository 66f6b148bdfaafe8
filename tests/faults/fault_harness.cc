/*
 * Starts a built program in a forked child with a whole argument vector and environment, chosen
 * descriptors, resource limits, private mounts and possibly another user, and hands back the read
 * ends of its output pipes. start_program builds the vectors and pipes and forks; exec_child
 * applies the setup in a fixed order and then calls execve. finish_program or run_faulty collects
 * the output and status. The remaining helpers serve the tests: they wait on FIFO opens, search
 * PATH, list directories, parse probe records and write or split response-file text.
 */
#include "fault_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "arguments/argv_text.h"

namespace ovix_test {

const char *const fault_inject_path = OVIX_TEST_FAULT_INJECT;
const char *const probe_tool_path = OVIX_TEST_PROBE_TOOL;

bool programs_sanitized() {
  return OVIX_TEST_SANITIZED != 0;
}

bool under_valgrind() {
  const char *value = std::getenv("OVIX_TEST_UNDER_VALGRIND");
  return value != nullptr && value[0] != '\0';
}

std::vector<std::string> default_env(const installation &tree) {
  return {"PATH=" + tree.path_dir, "TMPDIR=" + tree.tmp_dir, "OVIX_RECORD_FILE=" + tree.record_file,
          "ASAN_OPTIONS=detect_leaks=0"};
}

bool enter_private_mounts() {
  // MS_REC | MS_PRIVATE stops the mounts made afterwards from spreading back into the namespace
  // this process came from.
  return unshare(CLONE_NEWNS) == 0 && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
}

namespace {

bool remount_read_only(const char *dir) {
  // The bind mount comes first so that the directory becomes a mount point of its own; only a
  // remount of a bind mount can make it read-only.
  return mount(dir, dir, "none", MS_BIND | MS_REC, nullptr) == 0 &&
         mount(dir, dir, "none", MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace

bool mount_namespaces_work() {
  const pid_t pid = fork();
  if (pid < 0) return false;
  // The attempt runs in a child, so this process keeps its own namespace and /tmp whatever the
  // outcome.
  if (pid == 0) _exit(enter_private_mounts() && remount_read_only("/tmp") ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The pointers point into `texts`, so that vector must outlive the result and must not change
// size; the trailing null ends the vector as execve requires.
std::vector<char *> pointers_to(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const std::string &cwd, const fault_options &options,
                             const std::string &path, char **argv, char **envp, int in, int out,
                             int err) {
  // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec, so the default is
  // restored for the program.
  signal(SIGPIPE, SIG_DFL);
  // Each setup step that fails has its own exit status (126, 125, 124, mount_setup_failed, 127),
  // so the test can tell a failed setup from the program's own status.
  if (chdir(cwd.c_str()) != 0) _exit(126);
  // The pipe ends were made with O_CLOEXEC, but dup2 gives descriptors 0 to 2 no close-on-exec
  // flag, so they reach the program.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Nothing but the standard descriptors and those asked for may reach it.
  for (int fd = 3; fd < 1024; ++fd) {
    if (std::find(options.inherit.begin(), options.inherit.end(), fd) == options.inherit.end())
      close(fd);
  }
  // Clearing FD_CLOEXEC keeps each requested descriptor open across execve.
  for (int fd : options.inherit) fcntl(fd, F_SETFD, 0);
  if (options.file_size_limit) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // program.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  if (options.address_space_limit) {
    struct rlimit limit = {*options.address_space_limit, *options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
  }
  if (!options.read_only_dirs.empty() || !options.writable_dirs.empty()) {
    if (!enter_private_mounts()) _exit(mount_setup_failed);
    for (const std::string &dir : options.read_only_dirs)
      if (!remount_read_only(dir.c_str())) _exit(mount_setup_failed);
    for (const std::string &dir : options.writable_dirs)
      if (mount(dir.c_str(), dir.c_str(), "none", MS_BIND, nullptr) != 0 ||
          mount(dir.c_str(), dir.c_str(), "none", MS_BIND | MS_REMOUNT, nullptr) != 0)
        _exit(mount_setup_failed);
    // The working directory was entered before the mounts were made.
    if (chdir(cwd.c_str()) != 0) _exit(126);
  }
  if (options.core_limit) {
    // Without the right to raise the hard limit, as far as it allows.
    struct rlimit limit = {*options.core_limit, *options.core_limit};
    // For example, asking for 1 MiB under a hard limit of 4096 fails with EPERM; the fallback then
    // sets both limits to 4096.
    if (setrlimit(RLIMIT_CORE, &limit) != 0 && getrlimit(RLIMIT_CORE, &limit) == 0) {
      if (limit.rlim_max > *options.core_limit) limit.rlim_max = *options.core_limit;
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_CORE, &limit);
    }
  }
  if (options.umask) umask(*options.umask);
  // Supplementary groups go first, then the gid, then the uid, because after setuid the process
  // may no longer change its groups.
  if (options.as_nobody && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(124);
  }
  execve(path.c_str(), argv, envp);
  _exit(127);
}

}  // namespace

started_program start_program(const installation &tree, const std::string &program,
                              const fault_options &options) {
  std::vector<std::string> command = options.prefix;
  std::vector<std::string> args = options.argv;
  std::string path = program;
  // For example, prefix {"strace","-f"}, program "/t/bin/ar" and argv {"ar","rcs"} give path
  // "strace" and args {"strace","-f","/t/bin/ar","rcs"}; the test's argv[0] is dropped.
  if (!command.empty()) {
    // The command runs the program by path; its own argument vector is the
    // one the test gave (so a prefix cannot pass an empty one).
    path = command[0];
    command.push_back(program);
    command.insert(command.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    args = command;
  }
  std::vector<std::string> env = options.env;
  std::vector<char *> argv = pointers_to(args);
  std::vector<char *> envp = pointers_to(env);
  const std::string cwd = options.cwd.empty() ? tree.scratch_dir : options.cwd;

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(cwd, options, path, argv.data(), envp.data(), in[0], out[1], err[1]);
  // Both ends of the input pipe are closed here, so the program reads end-of-file on its standard
  // input at once.
  close(in[0]);
  close(in[1]);
  close(out[1]);
  close(err[1]);
  return started_program{pid, out[0], err[0]};
}

run_result finish_program(started_program *started) {
  run_result result = collect_program(started->pid, started->out, started->err);
  // A pid of -1 marks the program as collected.
  started->pid = -1;
  return result;
}

run_result run_faulty(const installation &tree, const std::string &program,
                      const fault_options &options) {
  started_program started = start_program(tree, program, options);
  return finish_program(&started);
}

int open_when_read(const std::string &fifo, pid_t pid) {
  // 60000 tries with a pause of one millisecond each come to about a minute. With O_NONBLOCK,
  // opening for writing fails with ENXIO while no reader has the FIFO open.
  for (int tries = 0; tries < 60000; ++tries) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return -1;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return -1;
}

bool wait_until_held_in_open(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // /proc/<pid>/syscall begins with the number of the current system call and a space, so this
  // prefix matches a wait inside openat.
  const std::string in_open = std::to_string(SYS_openat) + " ";
  for (int tries = 0; tries < 60000; ++tries) {
    // Where the kernel names the wait, it must be the FIFO's.
    const std::string wait = read_file(proc + "/wchan");
    // When the kernel hides the wait channel, it shows an empty string or "0", and this check
    // accepts either.
    const bool fifo_wait = wait == "wait_for_partner" || wait.empty() || wait == "0";
    if (fifo_wait && read_file(proc + "/syscall").rfind(in_open, 0) == 0) return true;
    int status;
    // WNOWAIT asks that the ended program stay waitable, so that its status can still be collected
    // later.
    if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) return false;
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

std::string find_on_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // Using <= lets the last entry after a final colon be examined; empty entries, as in "/a::/b",
  // fail the end > start test and are skipped.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string candidate = list.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::vector<std::string> entries_of(const std::string &dir) {
  std::vector<std::string> names;
  DIR *stream = opendir(dir.c_str());
  if (stream == nullptr) return names;
  while (struct dirent *entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(stream);
  // Sorting makes the list independent of the order in which readdir returns entries.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string &path) {
  std::string bytes;
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

probe_record take_probe(const std::string &record_file) {
  probe_record record;
  // A missing record leaves ran false, whereas an empty record still counts as a run.
  std::FILE *in = std::fopen(record_file.c_str(), "rb");
  if (in == nullptr) return record;
  std::fclose(in);
  const std::string bytes = read_file(record_file);
  unlink(record_file.c_str());
  record.ran = true;
  std::size_t at = 0;
  // Each entry is "key length\n", followed by length bytes and one separator byte. For example,
  // "env 5\nA=b c\n" adds "A=b c" to env and moves `at` past the final newline.
  while (at < bytes.size()) {
    const std::size_t blank = bytes.find(' ', at);
    const std::size_t newline = bytes.find('\n', blank);
    const std::string key = bytes.substr(at, blank - at);
    const std::size_t length = std::stoul(bytes.substr(blank + 1, newline - blank - 1));
    const std::string item = bytes.substr(newline + 1, length);
    at = newline + 1 + length + 1;
    if (key == "env") {
      record.env.push_back(item);
    } else if (key == "stat") {
      record.stats.push_back(item);
    } else if (key == "fds") {
      // The fds item holds lines of the form "<descriptor> <text>", each of which becomes one map
      // entry.
      std::size_t line = 0;
      while (line < item.size()) {
        const std::size_t end = item.find('\n', line);
        const std::string text = item.substr(line, end - line);
        const std::size_t space = text.find(' ');
        record.fds[std::stoi(text.substr(0, space))] = text.substr(space + 1);
        line = end + 1;
      }
    }
  }
  return record;
}

std::string response_text(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) {
    if (arg.empty()) text += "''";
    for (char c : arg) {
      if (c == '\n') {
        text += "'\n'";
      } else {
        text += '\\';
        text += c;
      }
    }
    text += '\n';
  }
  return text;
}

std::vector<std::string> split_arguments(const std::string &text) {
  std::vector<std::string> args;
  // argv_split returns a null-terminated vector, which is copied here and then released with
  // argv_free.
  char **vector = ovix::argv_split(text.c_str());
  for (char **arg = vector; *arg != nullptr; ++arg) args.emplace_back(*arg);
  ovix::argv_free(vector);
  return args;
}

// For example, a normal exit with code 1 gives "exit 1", and death by SIGKILL gives "signal 9".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace ovix_test
