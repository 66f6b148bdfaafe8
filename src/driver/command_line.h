// The tool's command line, its one run, and the exit code made from the run.
#pragma once

#include "driver/driver_program.h"

namespace ovix {

// Gives the first argument after the program name a leading '-' when it does
// not begin with one (an empty one becomes "-"). Only that argument is
// looked at; the new text is never freed.
void driver_dash_first_argument(int argc, char **argv);

// New null-terminated vector: `tool_path`, "--plugin", `plugin_path`, then
// argv[1] to argv[argc - 1]. The argument texts are shared, not copied.
// Never freed.
[[nodiscard]] char **driver_tool_vector(const char *tool_path, const char *plugin_path, int argc,
                                        char *const *argv);

// The exit code for the tool's wait status: 0 for 0, 1 after writing
// "... terminated with signal ..." for a signal, the exit status for an
// exit, and 1 for anything else.
[[nodiscard]] int driver_exit_code(const char *tool_path, int status);

// Runs the tool once with `tool_argv`, sharing the program's standard
// streams and environment, and returns the exit code; a run that fails is
// reported as "Error running ..." and gives 1.
[[nodiscard]] int driver_run_tool(const driver_program &program, const char *tool_path,
                                  char *const *tool_argv);

}  // namespace ovix
