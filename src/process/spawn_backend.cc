#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "process/pex_backend.h"
#include "process/pipeline.h"

extern "C" char **environ;

namespace ovix {
namespace {

// Owns an initialised posix_spawnattr_t; destroys it only if init succeeded.
class spawn_attributes {
 public:
  spawn_attributes() : status_(posix_spawnattr_init(&attr_)) {}
  ~spawn_attributes() {
    if (status_ == 0) posix_spawnattr_destroy(&attr_);
  }
  spawn_attributes(const spawn_attributes &) = delete;
  spawn_attributes &operator=(const spawn_attributes &) = delete;

  [[nodiscard]] int init_status() const { return status_; }
  [[nodiscard]] const posix_spawnattr_t *get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  int status_;
};

// Owns an initialised posix_spawn_file_actions_t, and remembers the first
// action that could not be added.
class spawn_file_actions {
 public:
  spawn_file_actions() : status_(posix_spawn_file_actions_init(&actions_)) {}
  ~spawn_file_actions() {
    if (status_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  spawn_file_actions(const spawn_file_actions &) = delete;
  spawn_file_actions &operator=(const spawn_file_actions &) = delete;

  [[nodiscard]] int init_status() const { return status_; }
  [[nodiscard]] const posix_spawn_file_actions_t *get() const { return &actions_; }

  // Each returns 0, or the code of the first failed addition; after one
  // failure nothing more is added.
  int add_dup2(int from, int to) {
    if (failed_call_ == nullptr) {
      failure_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
      if (failure_ != 0) failed_call_ = "posix_spawn_file_actions_adddup2";
    }
    return failure_;
  }
  int add_close(int fd) {
    if (failed_call_ == nullptr) {
      failure_ = posix_spawn_file_actions_addclose(&actions_, fd);
      if (failure_ != 0) failed_call_ = "posix_spawn_file_actions_addclose";
    }
    return failure_;
  }
  // Moves `fd` onto `standard` in the child, unless it already is it.
  void redirect(int fd, int standard) {
    if (fd == standard) return;
    add_dup2(fd, standard);
    add_close(fd);
  }

  [[nodiscard]] int failure() const { return failure_; }
  [[nodiscard]] const char *failed_call() const { return failed_call_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int status_;
  int failure_ = 0;
  const char *failed_call_ = nullptr;
};

int spawn_open_input(pex_pipeline *, const char *name, int) {
  return open(name, O_RDONLY);
}

int spawn_open_output(pex_pipeline *, const char *name, int, int append) {
  int mode = append != 0 ? (O_WRONLY | O_CREAT | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC);
  return open(name, mode, 0666);
}

// Starts the child; the spawn objects are gone when this returns. Returns 0
// and the process id, or the failed call's name with its code.
const char *spawn_start(int flags, const char *executable, char *const *argv, char *const *env,
                        int in, int out, int errdes, int toclose, pid_t *pid, int *err) {
  spawn_attributes attributes;
  if (attributes.init_status() != 0) {
    *err = attributes.init_status();
    return "posix_spawnattr_init";
  }
  spawn_file_actions actions;
  if (actions.init_status() != 0) {
    *err = actions.init_status();
    return "posix_spawn_file_actions_init";
  }

  // The child runs these in exactly this order.
  actions.redirect(in, STDIN_FILENO);
  actions.redirect(out, STDOUT_FILENO);
  actions.redirect(errdes, STDERR_FILENO);
  if (toclose >= 0) actions.add_close(toclose);
  // After the redirections, so that standard error copies the final output.
  if ((flags & PEX_MERGE_STDERR) != 0) actions.add_dup2(STDOUT_FILENO, STDERR_FILENO);
  if (actions.failed_call() != nullptr) {
    *err = actions.failure();
    return actions.failed_call();
  }

  char *const *child_env = env != nullptr ? env : environ;
  bool search = (flags & PEX_SEARCH) != 0;
  int started =
      search ? posix_spawnp(pid, executable, actions.get(), attributes.get(), argv, child_env)
             : posix_spawn(pid, executable, actions.get(), attributes.get(), argv, child_env);
  if (started != 0) {
    *err = started;
    return search ? "posix_spawnp" : "posix_spawn";
  }
  return nullptr;
}

std::int32_t spawn_child(pex_pipeline *, int flags, const char *executable, char *const *argv,
                         char *const *env, int in, int out, int errdes, int toclose,
                         const char **errmsg, int *err) {
  *err = 0;
  pid_t pid = -1;
  const char *failed =
      spawn_start(flags, executable, argv, env, in, out, errdes, toclose, &pid, err);
  if (failed != nullptr) {
    *errmsg = failed;
    return -1;
  }

  // Every copy is closed even after a failed close: the system releases the
  // descriptor anyway, and the caller must not close any of them again.
  std::int32_t result = pid;
  const int copies[][2] = {{in, STDIN_FILENO}, {out, STDOUT_FILENO}, {errdes, STDERR_FILENO}};
  for (const auto &copy : copies) {
    if (copy[0] == copy[1]) continue;
    if (close(copy[0]) < 0 && result >= 0) {
      *err = errno;
      *errmsg = pex_close_failed_message;
      result = -1;
    }
  }
  return result;
}

int spawn_close_fd(pex_pipeline *, int fd) {
  return close(fd);
}

void copy_time(const rusage &usage, pex_cpu_time *time) {
  time->user_sec = usage.ru_utime.tv_sec;
  time->user_usec = usage.ru_utime.tv_usec;
  time->sys_sec = usage.ru_stime.tv_sec;
  time->sys_usec = usage.ru_stime.tv_usec;
}

int spawn_wait_child(pex_pipeline *, std::int32_t pid, int *status, pex_cpu_time *time,
                     int kill_request, const char **errmsg, int *err) {
  // The child may have ended already; the wait below still reaps it.
  if (kill_request != 0) kill(pid, SIGTERM);

  pid_t waited;
  if (time != nullptr) {
    rusage usage{};
    waited = wait4(pid, status, 0, &usage);
    if (waited >= 0) copy_time(usage, time);
  } else {
    waited = waitpid(pid, status, 0);
  }
  if (waited < 0) {
    *err = errno;
    *errmsg = "wait";
    *status = -1;
    if (time != nullptr) *time = pex_cpu_time{};
    return -1;
  }
  return 0;
}

int spawn_make_pipe(pex_pipeline *, int *fds, int) {
  return pipe(fds);
}

FILE *spawn_stream_read(pex_pipeline *, int fd, int) {
  return fdopen(fd, "r");
}

FILE *spawn_stream_write(pex_pipeline *, int fd, int) {
  // Children started later must not hold the write end open.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  return fdopen(fd, "w");
}

void spawn_cleanup(pex_pipeline *) {}

}  // namespace

const pex_backend_ops pex_spawn_ops = {
    spawn_open_input, spawn_open_output, spawn_child,        spawn_close_fd, spawn_wait_child,
    spawn_make_pipe,  spawn_stream_read, spawn_stream_write, spawn_cleanup,
};

}  // namespace ovix
