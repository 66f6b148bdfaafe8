// The operations through which a pipeline touches descriptors and children,
// and the one implementation of them, which starts children with posix_spawn.
//
// Error convention: an operation that names its failure returns -1 and sets
// `*errmsg` to a static message naming the failed step or call, and `*err` to
// the system error number (0 when nothing failed). The other operations
// report failure through a negative or null result, with errno set.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace ovix {

struct pex_pipeline;

static_assert(sizeof(pid_t) == sizeof(std::int32_t), "process ids are stored as 32-bit values");

// CPU time used by one child, as the platform's time values give it.
struct pex_cpu_time {
  std::int64_t user_sec;
  std::int64_t user_usec;
  std::int64_t sys_sec;
  std::int64_t sys_usec;
};

// The message with which spawn_child reports a failure after the child has
// started. It is the only such failure, and the caller recognises it by its
// text: once spawn_child has started a child, the parent's copies of the
// redirected descriptors count as closed, whatever it returns.
inline constexpr char pex_close_failed_message[] = "close";

// Each operation takes the pipeline first; a back-end may ignore it. The
// binary-mode arguments are hints that a POSIX back-end ignores.
struct pex_backend_ops {
  // Opens `name` for reading. A descriptor, or negative with errno set.
  int (*open_input)(pex_pipeline *pipeline, const char *name, int binary);

  // Opens `name` for writing, created with mode 0666 if missing, truncated
  // or (when `append` is non-zero) appended to. A descriptor, or negative.
  int (*open_output)(pex_pipeline *pipeline, const char *name, int binary, int append);

  // Starts `executable` with `argv` and `env` (null: the current
  // environment). `in`, `out` and `errdes` become the child's standard
  // input, output and error; 0, 1 and 2 respectively mean "as the parent has
  // it". `toclose`, unless negative, is closed in the child.
  //
  // Returns the child's process id, or -1 with the message and error value.
  // Before the child starts, a failure closes none of the parent's
  // descriptors. Once it has started, the parent's copies of in, out and
  // errdes (those not 0, 1 and 2) are all closed before the return: when a
  // close reports an error the remaining copies are still closed, and the
  // result is -1 with pex_close_failed_message and the first close's error
  // number. The caller then must not close any of them again. (The system
  // releases a descriptor even when close reports an error, so a retry could
  // close a descriptor that has since been reused.) In that case the child
  // runs on and nothing waits for it.
  std::int32_t (*spawn_child)(pex_pipeline *pipeline, int flags, const char *executable,
                              char *const *argv, char *const *env, int in, int out, int errdes,
                              int toclose, const char **errmsg, int *err);

  // Closes a descriptor. 0, or negative with errno set.
  int (*close_fd)(pex_pipeline *pipeline, int fd);

  // Waits for child `pid`, first sending it SIGTERM when `kill_request` is
  // non-zero. Stores its raw wait status word in `*status` and, when `time`
  // is not null, its CPU time. Returns 0, or -1 with the message and error
  // value; after a failed wait `*status` is -1 (a word no wait produces,
  // which reads neither as an exit nor as a signal) and `*time` is all zero.
  int (*wait_child)(pex_pipeline *pipeline, std::int32_t pid, int *status, pex_cpu_time *time,
                    int kill_request, const char **errmsg, int *err);

  // Makes a pipe: fds[0] the read end, fds[1] the write end, neither
  // close-on-exec. 0, or negative with errno set.
  int (*make_pipe)(pex_pipeline *pipeline, int *fds, int binary);

  // Wraps a descriptor in a read stream, which then owns it; null on failure.
  FILE *(*stream_read)(pex_pipeline *pipeline, int fd, int binary);

  // Marks a descriptor close-on-exec and wraps it in a write stream, which
  // then owns it; null on failure (the descriptor stays the caller's).
  FILE *(*stream_write)(pex_pipeline *pipeline, int fd, int binary);

  // Called once at release, last before the pipeline is freed. May be null.
  void (*cleanup)(pex_pipeline *pipeline);
};

// The POSIX spawn back-end. Stateless: it never reads the pipeline.
extern const pex_backend_ops pex_spawn_ops;

}  // namespace ovix
