/*
 * Runs programs as a chain of child processes, routing every descriptor and child operation
 * through the pipeline's ops table. A stage run first closes any pending input stream. It then
 * takes its input from the intermediate file in next_input_name (after waiting for all earlier
 * children) or from the descriptor in next_input, has pex_stage_outputs set up output and error,
 * spawns, and records the pid; pex_stage_cleanup undoes a failed run. Waits are lazy:
 * pex_wait_pending handles every child from waited_count on, for stage runs, getters, the output
 * reader and release, which also kills stragglers, removes listed files and calls the back-end's
 * cleanup.
 */
#include "process/pipeline.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/concat.h"
#include "tempfiles/temp_file.h"

namespace ovix {
namespace {

constexpr char kSixX[] = "XXXXXX";
constexpr std::size_t kSixXLength = sizeof kSixX - 1;

int flag_bit(int flags, int bit) {
  return (flags & bit) != 0 ? 1 : 0;
}

// A broken rule of the pipeline: no system call failed.
const char *rule_broken(int *err, const char *message) {
  *err = 0;
  return message;
}

void free_borrowed(const char *name) {
  std::free(const_cast<char *>(name));
}

// Takes ownership of `name`, growing the list by one entry; release removes the file and then
// frees the string.
void pex_add_to_remove_list(pex_pipeline *pipeline, char *name) {
  auto count = static_cast<std::uint64_t>(pipeline->remove_count) + 1;
  pipeline->remove_list =
      static_cast<char **>(realloc_or_die(pipeline->remove_list, count * sizeof(char *)));
  pipeline->remove_list[pipeline->remove_count++] = name;
}

// Pids are kept in start order, so children[i], statuses[i] and times[i] describe the same stage
// run.
void pex_add_child(pex_pipeline *pipeline, std::int32_t pid) {
  auto count = static_cast<std::uint64_t>(pipeline->child_count) + 1;
  pipeline->children =
      static_cast<std::int32_t *>(realloc_or_die(pipeline->children, count * sizeof(std::int32_t)));
  pipeline->children[pipeline->child_count++] = pid;
}

// Only an owned name is freed here; a listed name is freed by release after its file is removed,
// and a borrowed one stays the caller's.
void pex_clear_next_input_name(pex_pipeline *pipeline) {
  if (pipeline->next_input_name_owned != 0) free_borrowed(pipeline->next_input_name);
  pipeline->next_input_name = nullptr;
  pipeline->next_input_name_owned = 0;
}

// The name of an intermediate file: `outname` itself, or a new string the
// caller owns; null only when a template made from temp_base fails.
const char *pex_choose_output_name(pex_pipeline *pipeline, int flags, const char *outname) {
  // Worked cases: with PEX_NAME_IS_SUFFIX, temp_base "/tmp/cc" and outname ".s" give "/tmp/cc.s",
  // which is only named, not created. With no outname and temp_base "/tmp/cc", the template
  // "/tmp/ccXXXXXX" goes to mkstemps, which rewrites the six Xs and creates the file.
  const char *base = pipeline->temp_base;
  if (outname != nullptr) {
    if ((flags & PEX_NAME_IS_SUFFIX) == 0) return outname;
    if (base != nullptr) return concat_alloc(base, outname, nullptr);
    return temp_file_make_suffixed(outname);
  }
  if (base == nullptr) return temp_file_make_suffixed(nullptr);

  std::size_t length = std::strlen(base);
  bool is_template = length >= kSixXLength && std::strcmp(base + length - kSixXLength, kSixX) == 0;
  // A base that already is a template is copied, so mkstemps rewrites the copy and never the
  // borrowed temp_base.
  char *name = is_template ? strdup_or_die(base) : concat_alloc(base, kSixX, nullptr);
  int fd = mkstemps(name, 0);
  if (fd < 0) {
    std::free(name);
    return nullptr;
  }
  close(fd);
  return name;
}

// Makes `name` (from pex_choose_output_name) what the next stage reads, and
// enters it in the remove list unless temporary files are kept. Returns the
// recorded name.
const char *pex_record_intermediate(pex_pipeline *pipeline, const char *name, const char *outname) {
  // A pointer other than outname is a new heap string; outname itself belongs to the caller.
  bool made = name != outname;
  if ((pipeline->flags & PEX_KEEP_TEMPS) == 0) {
    // The remove list must own what it frees, so a borrowed name is duplicated; next_input_name
    // then only points into the list and is marked not owned.
    char *listed = made ? const_cast<char *>(name) : strdup_or_die(name);
    pex_add_to_remove_list(pipeline, listed);
    pipeline->next_input_name = listed;
    pipeline->next_input_name_owned = 0;
  } else {
    // With kept files nothing is listed: a made name is owned by next_input_name and freed when it
    // is cleared, while a borrowed one stays the caller's.
    pipeline->next_input_name = name;
    pipeline->next_input_name_owned = made ? 1 : 0;
  }
  return pipeline->next_input_name;
}

// Waits for every child not yet waited for; 1 when all waits succeeded. A
// failed wait leaves -1 in its status entry and zeros in its time record.
int pex_wait_pending(pex_pipeline *pipeline, int kill_request, const char **errmsg, int *err) {
  if (pipeline->waited_count == pipeline->child_count) return 1;

  auto count = static_cast<std::uint64_t>(pipeline->child_count);
  pipeline->statuses = static_cast<int *>(realloc_or_die(pipeline->statuses, count * sizeof(int)));
  bool with_times = (pipeline->flags & PEX_COLLECT_TIMES) != 0;
  if (with_times) {
    pipeline->times =
        static_cast<pex_cpu_time *>(realloc_or_die(pipeline->times, count * sizeof(pex_cpu_time)));
  }

  int result = 1;
  for (std::int32_t i = pipeline->waited_count; i < pipeline->child_count; ++i) {
    // Preset to the failure values, so a failed wait leaves -1 and an all-zero time record in this
    // entry.
    pipeline->statuses[i] = -1;
    pex_cpu_time *time = nullptr;
    if (with_times) {
      time = &pipeline->times[i];
      *time = pex_cpu_time{};
    }
    // A failed wait does not stop the loop: later children are still waited for, and only the
    // result turns to 0.
    if (pipeline->ops->wait_child(pipeline, pipeline->children[i], &pipeline->statuses[i], time,
                                  kill_request, errmsg, err) < 0)
      result = 0;
  }
  // Every child counts as waited for, failed or not, so no later call retries a failed wait;
  // pex_get_status then returns 1 with -1 in that entry.
  pipeline->waited_count = pipeline->child_count;
  return result;
}

// What one stage run holds open; -1 marks a descriptor it does not hold.
struct pex_stage {
  int in = -1;
  int out = -1;
  int errdes = -1;
  char *joined_name = nullptr;  // temp_base + outname, until it is opened
};

// Closes what a failed stage run holds. `started` says spawn_child started
// the child and so already closed the parent's copies.
void pex_stage_cleanup(pex_pipeline *pipeline, pex_stage &stage, bool started) {
  // Descriptor 0 is the parent's standard input and is never closed; any other input is closed
  // here only if the child never started, since spawn_child closed it otherwise.
  if (stage.in > 0) {
    if (!started) pipeline->ops->close_fd(pipeline, stage.in);
    // A closed input must not be read by a later stage or closed again.
    if (pipeline->next_input == stage.in) pipeline->next_input = -1;
  }
  // Descriptors 1 and 2 stand for the parent's own output and error and stay open. A read end
  // already stored in next_input or stderr_read_end is not touched and stays open until release.
  if (!started && stage.out >= 0 && stage.out != STDOUT_FILENO)
    pipeline->ops->close_fd(pipeline, stage.out);
  if (!started && stage.errdes >= 0 && stage.errdes != STDERR_FILENO)
    pipeline->ops->close_fd(pipeline, stage.errdes);
  std::free(stage.joined_name);
  stage.joined_name = nullptr;
}

// The output and error descriptors of a stage run, with their rules.
const char *pex_stage_outputs(pex_pipeline *pipeline, pex_stage &stage, int flags,
                              const char *outname, const char *errname, int *err) {
  const pex_backend_ops *ops = pipeline->ops;
  const char *out_name = nullptr;
  if ((flags & PEX_LAST) != 0) {
    // Cleared before anything can fail, so a last stage that fails at any later step still leaves
    // the pipeline complete.
    pipeline->next_input = -1;
    if (outname == nullptr) {
      stage.out = STDOUT_FILENO;
    } else if ((flags & PEX_NAME_IS_SUFFIX) == 0) {
      out_name = outname;
    } else if (pipeline->temp_base == nullptr) {
      // Without a base there is no file the caller could mean.
      return rule_broken(err,
                         "PEX_NAME_IS_SUFFIX used on the last stage without a temporary-file base");
    } else {
      stage.joined_name = concat_alloc(pipeline->temp_base, outname, nullptr);
      out_name = stage.joined_name;
    }
  } else if ((pipeline->flags & PEX_PIPE_STAGES) != 0) {
    int fds[2];
    if (ops->make_pipe(pipeline, fds, flag_bit(flags, PEX_OUTPUT_BINARY)) < 0) {
      *err = errno;
      return "pipe";
    }
    // The read end becomes the next stage's input at once; if this stage fails later, it stays
    // recorded and open until release.
    pipeline->next_input = fds[0];
    stage.out = fds[1];
  } else {
    // The name is recorded before it is opened, so when opening fails it is already in the remove
    // list (unless temporary files are kept).
    const char *name = pex_choose_output_name(pipeline, flags, outname);
    if (name == nullptr) return rule_broken(err, "could not create temporary file");
    out_name = pex_record_intermediate(pipeline, name, outname);
  }

  if (out_name != nullptr) {
    stage.out = ops->open_output(pipeline, out_name, flag_bit(flags, PEX_OUTPUT_BINARY),
                                 flag_bit(flags, PEX_OUTPUT_APPEND));
    if (stage.out < 0) {
      *err = errno;
      return "open temporary output file";
    }
    std::free(stage.joined_name);
    stage.joined_name = nullptr;
  }

  // These checks run after the output is open, so a broken rule still reaches pex_stage_cleanup
  // with that descriptor to close.
  if (errname != nullptr && (flags & PEX_STDERR_TO_PIPE) != 0)
    return rule_broken(err, "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  // Once any stage has taken the error pipe, every later stage run fails here, with or without the
  // flag, until pex_read_last_error takes its read end.
  if (pipeline->stderr_read_end >= 0)
    return rule_broken(err, "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  if (errname != nullptr) {
    stage.errdes = ops->open_output(pipeline, errname, flag_bit(flags, PEX_ERROR_BINARY),
                                    flag_bit(flags, PEX_ERROR_APPEND));
    if (stage.errdes < 0) {
      *err = errno;
      return "open error file";
    }
  } else if ((flags & PEX_STDERR_TO_PIPE) != 0) {
    int fds[2];
    if (ops->make_pipe(pipeline, fds, flag_bit(flags, PEX_ERROR_BINARY)) < 0) {
      *err = errno;
      return "pipe";
    }
    pipeline->stderr_read_end = fds[0];
    stage.errdes = fds[1];
  } else {
    stage.errdes = STDERR_FILENO;
  }
  return nullptr;
}

}  // namespace

pex_pipeline *pex_create_with_backend(int flags, const char *program_name, const char *temp_base,
                                      const pex_backend_ops *ops) {
  auto *pipeline = static_cast<pex_pipeline *>(alloc_or_die(sizeof(pex_pipeline)));
  *pipeline = pex_pipeline{};
  pipeline->flags = flags;
  pipeline->program_name = program_name;
  pipeline->temp_base = temp_base;
  pipeline->next_input = 0;
  pipeline->stderr_read_end = -1;
  pipeline->ops = ops;
  return pipeline;
}

pex_pipeline *pex_create(int flags, const char *program_name, const char *temp_base) {
  return pex_create_with_backend(flags, program_name, temp_base, &pex_spawn_ops);
}

const char *pex_run_stage(pex_pipeline *pipeline, int flags, const char *executable,
                          char *const *argv, const char *outname, const char *errname, int *err) {
  return pex_run_stage_env(pipeline, flags, executable, argv, nullptr, outname, errname, err);
}

const char *pex_run_stage_env(pex_pipeline *pipeline, int flags, const char *executable,
                              char *const *argv, char *const *env, const char *outname,
                              const char *errname, int *err) {
  const pex_backend_ops *ops = pipeline->ops;
  *err = 0;

  // A stream from pex_open_input_file is closed before the first stage runs, so its buffered data
  // reaches the file that stage will read.
  if (pipeline->input_stream != nullptr) {
    // fclose releases the stream even when it fails, so it is never closed again.
    int closed = std::fclose(pipeline->input_stream);
    pipeline->input_stream = nullptr;
    if (closed != 0) {
      *err = errno;
      return "closing pipeline input file";
    }
  }

  pex_stage stage;
  if (pipeline->next_input_name != nullptr) {
    // In file mode the input is complete only once every earlier stage ended.
    const char *errmsg = nullptr;
    // Waits for every pending child, not only the previous stage's; a failed wait returns its
    // message without opening the file.
    if (pex_wait_pending(pipeline, 0, &errmsg, err) == 0) return errmsg;
    stage.in =
        ops->open_input(pipeline, pipeline->next_input_name, flag_bit(flags, PEX_INPUT_BINARY));
    if (stage.in < 0) {
      *err = errno;
      return "open temporary file";
    }
    pex_clear_next_input_name(pipeline);
  } else {
    stage.in = pipeline->next_input;
    // -1 here means a last stage already ran, or a failed stage closed its input.
    if (stage.in < 0) return rule_broken(err, "pipeline already complete");
  }

  const char *errmsg = pex_stage_outputs(pipeline, stage, flags, outname, errname, err);
  if (errmsg != nullptr) {
    pex_stage_cleanup(pipeline, stage, false);
    return errmsg;
  }

  // In pipe mode the child must not keep the read end of its own output pipe.
  int toclose = (pipeline->flags & PEX_PIPE_STAGES) != 0 ? pipeline->next_input : -1;
  std::int32_t pid = ops->spawn_child(pipeline, flags, executable, argv, env, stage.in, stage.out,
                                      stage.errdes, toclose, &errmsg, err);
  if (pid < 0) {
    // The back-end's close failure is recognised by its text. The child then runs but is not added
    // to children, so nothing waits for it, and cleanup must not close its descriptors again.
    bool started = errmsg != nullptr && std::strcmp(errmsg, pex_close_failed_message) == 0;
    pex_stage_cleanup(pipeline, stage, started);
    return errmsg;
  }
  pex_add_child(pipeline, pid);
  return nullptr;
}

int pex_get_status(pex_pipeline *pipeline, int count, int *statuses) {
  const char *errmsg = nullptr;
  int err = 0;
  // A failed wait returns 0 before copying, so `statuses` stays as the caller left it. A second
  // call returns 1, because those children now count as waited for.
  if (pex_wait_pending(pipeline, 0, &errmsg, &err) == 0) return 0;
  for (int i = 0; i < count; ++i)
    statuses[i] = i < pipeline->child_count ? pipeline->statuses[i] : 0;
  return 1;
}

int pex_get_cpu_times(pex_pipeline *pipeline, int count, pex_cpu_time *times) {
  if ((pipeline->flags & PEX_COLLECT_TIMES) == 0) return 0;
  const char *errmsg = nullptr;
  int err = 0;
  if (pex_wait_pending(pipeline, 0, &errmsg, &err) == 0) return 0;
  for (int i = 0; i < count; ++i)
    times[i] = i < pipeline->child_count ? pipeline->times[i] : pex_cpu_time{};
  return 1;
}

void pex_release(pex_pipeline *pipeline) {
  const pex_backend_ops *ops = pipeline->ops;
  // Descriptors 0 and -1 are not ones the pipeline opened; a positive one is a pipe read end never
  // handed to a stage or a stream.
  if (pipeline->next_input > 0) ops->close_fd(pipeline, pipeline->next_input);
  if (pipeline->stderr_read_end > 0) ops->close_fd(pipeline, pipeline->stderr_read_end);
  FILE *const streams[] = {pipeline->input_stream, pipeline->output_stream, pipeline->error_stream};
  for (FILE *stream : streams)
    if (stream != nullptr) std::fclose(stream);

  // Children never waited for are stopped and reaped, so none is left behind.
  if (pipeline->waited_count < pipeline->child_count) {
    // Times are dropped so the kill-wait neither asks the back-end for them nor grows the times
    // array; kill_request 1 sends SIGTERM before each wait.
    pipeline->flags &= ~PEX_COLLECT_TIMES;
    const char *errmsg = nullptr;
    int err = 0;
    static_cast<void>(pex_wait_pending(pipeline, 1, &errmsg, &err));
  }

  if (pipeline->next_input_name_owned != 0) free_borrowed(pipeline->next_input_name);
  std::free(pipeline->children);
  std::free(pipeline->statuses);
  std::free(pipeline->times);
  for (std::int32_t i = 0; i < pipeline->remove_count; ++i) {
    // Each intermediate file is deleted and a failure is ignored; the last stage's output file was
    // never listed, so it stays.
    std::remove(pipeline->remove_list[i]);
    std::free(pipeline->remove_list[i]);
  }
  std::free(pipeline->remove_list);
  // Runs after every other release step and before the free, so the back-end can still read
  // backend_data.
  if (ops->cleanup != nullptr) ops->cleanup(pipeline);
  std::free(pipeline);
}

FILE *pex_open_input_file(pex_pipeline *pipeline, int flags, const char *name) {
  if (pipeline->child_count != 0 || pipeline->next_input != 0 ||
      pipeline->next_input_name != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const char *chosen = pex_choose_output_name(pipeline, flags, name);
  if (chosen == nullptr) return nullptr;
  const char *recorded = pex_record_intermediate(pipeline, chosen, name);
  FILE *stream = std::fopen(recorded, (flags & PEX_OUTPUT_BINARY) != 0 ? "wb" : "w");
  if (stream == nullptr) {
    // The name stays in the remove list, so a file made for it still goes.
    int saved = errno;
    pex_clear_next_input_name(pipeline);
    errno = saved;
    return nullptr;
  }
  pipeline->input_stream = stream;
  return stream;
}

FILE *pex_open_input_pipe(pex_pipeline *pipeline, int binary) {
  if ((pipeline->flags & PEX_PIPE_STAGES) == 0 || pipeline->child_count != 0 ||
      pipeline->next_input != 0 || pipeline->next_input_name != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const pex_backend_ops *ops = pipeline->ops;
  int fds[2];
  if (ops->make_pipe(pipeline, fds, binary) < 0) return nullptr;
  // stream_write marks the write end close-on-exec, so no child inherits it, and the first stage
  // sees end of file once the caller closes the stream.
  FILE *stream = ops->stream_write(pipeline, fds[1], binary);
  if (stream == nullptr) {
    int saved = errno;
    ops->close_fd(pipeline, fds[0]);
    ops->close_fd(pipeline, fds[1]);
    errno = saved;
    return nullptr;
  }
  pipeline->next_input = fds[0];
  return stream;
}

FILE *pex_read_last_output(pex_pipeline *pipeline, int binary) {
  if (pipeline->output_stream != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FILE *stream = nullptr;
  if ((pipeline->flags & PEX_PIPE_STAGES) == 0) {
    // The previous name was cleared when the stage after it opened it, so a name is left only by a
    // stage run without PEX_LAST.
    if (pipeline->next_input_name == nullptr) {
      errno = EINVAL;
      return nullptr;
    }
    const char *errmsg = nullptr;
    int err = 0;
    if (pex_wait_pending(pipeline, 0, &errmsg, &err) == 0) {
      errno = err;
      return nullptr;
    }
    stream = std::fopen(pipeline->next_input_name, binary != 0 ? "rb" : "r");
    if (stream == nullptr) return nullptr;
    pex_clear_next_input_name(pipeline);
  } else {
    // 0 is the parent's standard input and -1 a complete pipeline; with no child, a read end can
    // only come from pex_open_input_pipe and carries no stage output.
    if (pipeline->next_input <= 0 || pipeline->child_count == 0) {
      errno = EINVAL;
      return nullptr;
    }
    stream = pipeline->ops->stream_read(pipeline, pipeline->next_input, binary);
    if (stream == nullptr) return nullptr;
    // The stream owns the read end now, so next_input is -1: release does not close it again, and
    // no further stage can run.
    pipeline->next_input = -1;
  }
  pipeline->output_stream = stream;
  return stream;
}

FILE *pex_read_last_error(pex_pipeline *pipeline, int binary) {
  if (pipeline->stderr_read_end < 0 || pipeline->error_stream != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FILE *stream = pipeline->ops->stream_read(pipeline, pipeline->stderr_read_end, binary);
  if (stream == nullptr) return nullptr;
  pipeline->stderr_read_end = -1;
  pipeline->error_stream = stream;
  return stream;
}

}  // namespace ovix
