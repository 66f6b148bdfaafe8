// A pipeline runs programs as a chain of stages, each one child process whose
// standard output feeds the next stage through a pipe or an intermediate file.
// It records the children, collects their wait statuses (and CPU times), and
// at release closes what is still open, reaps children never waited for and
// removes intermediate files.
//
// Error convention: an operation that can fail returns null on success or a
// static message naming the failed step, and stores in `*err` the system
// error number, or 0 when a rule of the pipeline was broken.
#pragma once

#include <cstdint>
#include <cstdio>

#include "process/pex_backend.h"

namespace ovix {

// Object flags, given to pex_create.
inline constexpr int PEX_COLLECT_TIMES = 1;  // also collect each child's CPU time
inline constexpr int PEX_PIPE_STAGES = 2;    // join stages by pipes, not files
inline constexpr int PEX_KEEP_TEMPS = 4;     // leave intermediate files on disk

// Stage flags, given to each stage run.
inline constexpr int PEX_LAST = 1;             // no stage follows
inline constexpr int PEX_SEARCH = 2;           // look the executable up along PATH
inline constexpr int PEX_NAME_IS_SUFFIX = 4;   // outname is a suffix to temp_base
inline constexpr int PEX_MERGE_STDERR = 8;     // standard error joins standard output
inline constexpr int PEX_INPUT_BINARY = 16;    // binary-mode input file
inline constexpr int PEX_OUTPUT_BINARY = 32;   // binary-mode output file or pipe
inline constexpr int PEX_STDERR_TO_PIPE = 64;  // standard error into a pipe kept here
inline constexpr int PEX_ERROR_BINARY = 128;   // binary-mode error file or pipe
inline constexpr int PEX_OUTPUT_APPEND = 256;  // append to the output file
inline constexpr int PEX_ERROR_APPEND = 512;   // append to the error file

struct pex_pipeline {
  std::int32_t flags;        // object flags
  const char *program_name;  // borrowed; stored, never read
  const char *temp_base;     // borrowed, may be null: base of intermediate names
  // What the next stage reads: 0 at creation, a pipe's read end in pipe mode,
  // -1 once a last stage ran (the pipeline is complete).
  std::int32_t next_input;
  // In file mode, the intermediate file the next stage reads; when set it
  // takes precedence over next_input. Either borrowed, or in remove_list, or
  // owned (never both in remove_list and owned).
  const char *next_input_name;
  std::int32_t next_input_name_owned;
  std::int32_t stderr_read_end;  // error pipe of a PEX_STDERR_TO_PIPE stage, or -1
  std::int32_t child_count;
  std::int32_t *children;     // owned, child_count process ids in start order
  int *statuses;              // owned, one wait status per child waited for; null until then
  pex_cpu_time *times;        // owned, parallel to statuses; only with PEX_COLLECT_TIMES
  std::int32_t waited_count;  // children waited for, counted from the first
  FILE *input_stream;         // from pex_open_input_file, closed by the next stage run
  FILE *output_stream;        // from pex_read_last_output
  FILE *error_stream;         // from pex_read_last_error
  std::int32_t remove_count;
  char **remove_list;          // owned names of the files release removes
  const pex_backend_ops *ops;  // borrowed
  void *backend_data;          // for a back-end's own use; null at creation
};

// A new pipeline bound to pex_spawn_ops. `program_name` and `temp_base` are
// borrowed and must outlive it. A `temp_base` names intermediate files: used
// as a mkstemps template when it ends in "XXXXXX", else followed by it.
// Never null.
[[nodiscard]] pex_pipeline *pex_create(int flags, const char *program_name, const char *temp_base);

// As pex_create, bound to `ops` (borrowed).
[[nodiscard]] pex_pipeline *pex_create_with_backend(int flags, const char *program_name,
                                                    const char *temp_base,
                                                    const pex_backend_ops *ops);

// pex_run_stage_env with the process's own environment.
[[nodiscard]] const char *pex_run_stage(pex_pipeline *pipeline, int flags, const char *executable,
                                        char *const *argv, const char *outname, const char *errname,
                                        int *err);

// Starts one stage: `executable` (a path, or with PEX_SEARCH a name looked up
// along PATH) with `argv` and `env` (null: the process's environment). The
// last stage writes to `outname`, or to the parent's standard output when it
// is null; an earlier stage writes to a pipe or an intermediate file named
// from `outname` and the stage flags. `errname`, when given, receives the
// child's standard error. Returns null once the child has started.
//
// A last stage with PEX_NAME_IS_SUFFIX and an `outname` in a pipeline
// without temp_base has no file to write to: it fails with
// "PEX_NAME_IS_SUFFIX used on the last stage without a temporary-file base"
// and error value 0, opens nothing, and the pipeline is complete.
//
// After any failure from the output step on, every descriptor the stage
// opened is closed exactly once (when spawn_child reports
// pex_close_failed_message, it has closed them all already); a pipe read end already recorded for
// the next stage or the error stream stays open until release. A stage input descriptor that the
// failure closed is no longer recorded as next input: the pipeline is then complete.
[[nodiscard]] const char *pex_run_stage_env(pex_pipeline *pipeline, int flags,
                                            const char *executable, char *const *argv,
                                            char *const *env, const char *outname,
                                            const char *errname, int *err);

// Waits for children not yet waited for and copies `count` wait status words,
// one per child in start order, into `statuses`; entries beyond the number of
// children are set to 0. Returns 1, or 0 when a wait failed (the entry of a
// child whose wait failed then holds -1, also for later calls).
[[nodiscard]] int pex_get_status(pex_pipeline *pipeline, int count, int *statuses);

// As pex_get_status for CPU times; 0 when the pipeline does not collect them.
// The record of a child whose wait failed is all zero.
[[nodiscard]] int pex_get_cpu_times(pex_pipeline *pipeline, int count, pex_cpu_time *times);

// Closes what is still open, sends SIGTERM to and reaps every child not yet
// waited for, removes the intermediate files and frees the pipeline. Failures
// are ignored. A last stage's output file is never removed.
void pex_release(pex_pipeline *pipeline);

// Before any stage has run, and when no input has been set, makes a file
// (named as an intermediate file is, from `name` and the PEX_NAME_IS_SUFFIX
// and PEX_OUTPUT_BINARY bits of `flags`) that becomes the first stage's
// input, and returns a write stream on it. The pipeline owns the stream: the
// next stage run or the release closes it. Null on failure (errno EINVAL when
// the pipeline is not in that state).
[[nodiscard]] FILE *pex_open_input_file(pex_pipeline *pipeline, int flags, const char *name);

// In pipe mode, before any stage has run and when no input has been set,
// makes a pipe whose read end becomes the first stage's input and returns a
// write stream on its write end, which the caller owns and closes. Null on
// failure, with errno set (EINVAL when the pipeline is not in that state).
[[nodiscard]] FILE *pex_open_input_pipe(pex_pipeline *pipeline, int binary);

// A read stream on the output of the latest stage run without PEX_LAST,
// owned by the pipeline (closed at release). In file mode it first waits for
// every child (a failure sets errno to the wait's error value); in pipe mode
// it completes the pipeline. Null when there is no such output or on failure.
[[nodiscard]] FILE *pex_read_last_output(pex_pipeline *pipeline, int binary);

// A read stream on the error pipe of the stage run with PEX_STDERR_TO_PIPE,
// owned by the pipeline (closed at release). Null when there is none.
[[nodiscard]] FILE *pex_read_last_error(pex_pipeline *pipeline, int binary);

}  // namespace ovix
