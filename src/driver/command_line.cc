/*
 * Builds the wrapped tool's command line from the program's own arguments, runs the tool once
 * through pex_run_once and turns its wait status into the program's exit code.
 */
#include "driver/command_line.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/pipeline.h"
#include "process/run_once.h"
#include "support/alloc.h"
#include "support/concat.h"

namespace ovix {

void driver_dash_first_argument(int argc, char **argv) {
  // The new "-"-prefixed text comes from concat_alloc; the old pointer is only overwritten, not
  // freed.
  if (argc > 1 && argv[1][0] != '-') argv[1] = concat_alloc("-", argv[1], nullptr);
}

char **driver_tool_vector(const char *tool_path, const char *plugin_path, int argc,
                          char *const *argv) {
  // tool_path, "--plugin", plugin_path, the argc - 1 arguments and the null.
  auto **vector =
      static_cast<char **>(calloc_or_die(static_cast<std::uint64_t>(argc) + 3, sizeof(char *)));
  // The tool never writes its arguments; the vector type is the C one.
  vector[0] = const_cast<char *>(tool_path);
  vector[1] = const_cast<char *>("--plugin");
  vector[2] = const_cast<char *>(plugin_path);
  // Argument i lands in slot i + 2, so argv[argc - 1] fills slot argc + 1 and slot argc + 2,
  // zeroed by calloc, stays the terminator.
  for (int i = 1; i < argc; ++i) vector[i + 2] = argv[i];
  return vector;
}

int driver_exit_code(const char *tool_path, int status) {
  if (status == 0) return 0;
  if (WIFSIGNALED(status)) {
    int signal_number = WTERMSIG(status);
    // A null description from strsignal is written as an empty one.
    const char *description = strsignal(signal_number);
    std::fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool_path, signal_number,
                 description != nullptr ? description : "",
                 WCOREDUMP(status) ? ", core dumped" : "");
    return 1;
  }
  // A status that is neither signaled nor exited, such as stopped or continued, gives 1 without a
  // message.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

int driver_run_tool(const driver_program &program, const char *tool_path, char *const *tool_argv) {
  // The run name is prefix plus tool path, allocated for this call and freed right after it.
  char *run_name = concat_alloc(program.run_name_prefix, tool_path, nullptr);
  int status = 0;
  int error = 0;
  const char *message = pex_run_once(PEX_LAST | PEX_SEARCH, tool_path, tool_argv, run_name, nullptr,
                                     nullptr, &status, &error);
  std::free(run_name);
  // A non-null message means the tool could not be run; status is decoded only otherwise.
  if (message != nullptr) {
    std::fprintf(stderr, "Error running %s: %s\n", tool_path, message);
    return 1;
  }
  return driver_exit_code(tool_path, status);
}

}  // namespace ovix
