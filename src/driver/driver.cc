#include "driver/driver.h"

#include <unistd.h>

#include "driver/command_line.h"
#include "driver/driver_exit.h"
#include "driver/response_handover.h"
#include "driver/startup.h"
#include "support/concat.h"

namespace ovix {
namespace {

driver_search_lists search_lists{};

}  // namespace

int driver_main(const driver_program &program, int argc, char **argv) {
  // Without even a program name there is nothing to report under; say how
  // the program is called instead.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) driver_fail("%s", program.usage);

  driver_tools tools = driver_start_up(program, &argc, argv, &search_lists);

  char *response_file_path = driver_expand_response_files(&argc, &argv);
  if (program.dash_first_argument) driver_dash_first_argument(argc, argv);
  char **tool_argv = driver_tool_vector(tools.tool_path, tools.plugin_path, argc, argv);

  char *short_argv[3] = {};
  char *const *run_argv = tool_argv;
  if (response_file_path != nullptr) {
    driver_hand_over(response_file_path, tool_argv);
    short_argv[0] = tool_argv[0];
    short_argv[1] = concat_alloc("@", response_file_path, nullptr);
    run_argv = short_argv;
  }

  int exit_code = driver_run_tool(program, tools.tool_path, run_argv);
  // Removed whatever the outcome; a failure to remove is not reported.
  if (response_file_path != nullptr) unlink(response_file_path);
  return exit_code;
}

}  // namespace ovix
