// Start-up of the programs: where the installation lies, the two search
// lists, the -B option, and the lookup of the plug-in and the tool.
#pragma once

#include "driver/driver_program.h"
#include "driver/prefix_list.h"

namespace ovix {

struct driver_search_lists {
  path_prefix_list tool_search_list;  // inside the installation
  path_prefix_list path_search_list;  // the entries of PATH
};

// What start-up hands on to the run; both strings are owned by nobody and
// live until the process ends.
struct driver_tools {
  const char *plugin_path;
  const char *tool_path;
};

// The path the installation is worked out from: "OVIX_EXEC_PREFIX" followed
// by the program's installed name when that variable is set (even empty),
// else `invoked_name`. The result is never null and never freed.
[[nodiscard]] const char *driver_program_path(const driver_program &program,
                                              const char *invoked_name);

// Appends the tool directory and the versioned internal-program directory of
// the installation seen from `program_path` to the tool list, and the
// entries of PATH to the other.
void driver_fill_search_lists(const char *program_path, driver_search_lists *lists);

// Finds the first argument after the program name that begins with "-B",
// removes it and, for the separate form, the argument after it from `argv`
// in place (the count drops accordingly), and returns the prefix with a '/'
// added unless it is empty or already ends in one. Returns null when there
// is no such argument. A "-B" without a following argument writes the usage
// message and exits with status 1.
[[nodiscard]] const char *driver_take_b_option(const driver_program &program, int *argc,
                                               char **argv);

// Sections A to F in order: fills `lists`, applies -B to the arguments and
// the lists, and finds the plug-in and the tool. A missing plug-in or tool
// is reported under argv[0] and exits with status 1. `argv` must hold at
// least the program name.
[[nodiscard]] driver_tools driver_start_up(const driver_program &program, int *argc, char **argv,
                                           driver_search_lists *lists);

}  // namespace ovix
