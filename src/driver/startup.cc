/*
 * Start-up of the wrapper programs. driver_start_up first works out where the installation lies
 * (from OVIX_EXEC_PREFIX or argv[0]) and fills the tool list with two installation directories and
 * the path list from PATH. It then removes the first -B option from the arguments and puts its
 * prefix at the front of both lists, so the lists are complete before any lookup. Last it finds
 * the plug-in and the tool, failing the process when either is missing.
 */
#include "driver/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/driver_exit.h"
#include "ovix_config.h"
#include "relocation/relocate.h"
#include "support/concat.h"

namespace ovix {
namespace {

// Removes argv[index] by moving the later arguments and the terminating null
// down one place.
void remove_argument(int *argc, char **argv, int index) {
  // The count *argc - index covers argv[index + 1] up to and including the null at argv[*argc];
  // for argc 3 and index 1 it moves argv[2] and the null.
  std::memmove(&argv[index], &argv[index + 1],
               static_cast<std::size_t>(*argc - index) * sizeof(char *));
  --*argc;
}

}  // namespace

const char *driver_program_path(const driver_program &program, const char *invoked_name) {
  // A set but empty variable still replaces the invoked name: "" followed by the installed name is
  // the bare installed name.
  const char *exec_prefix = std::getenv("OVIX_EXEC_PREFIX");
  if (exec_prefix == nullptr) return invoked_name;
  return concat_alloc(exec_prefix, program.wrapper_name, nullptr);
}

void driver_fill_search_lists(const char *program_path, driver_search_lists *lists) {
  // Both relocations are made before either result is used.
  char *relocated_lib_dir = relocate_prefix(program_path, config_bin_dir, config_lib_dir);
  char *relocated_libexec_dir = relocate_prefix(program_path, config_bin_dir, config_libexec_dir);
  // A null relocation falls back to the configured directory.
  const char *lib_dir = relocated_lib_dir != nullptr ? relocated_lib_dir : config_lib_dir;
  const char *libexec_dir =
      relocated_libexec_dir != nullptr ? relocated_libexec_dir : config_libexec_dir;

  // The lists keep copies, so the texts built here can go at once.
  char *tool_dir = concat_alloc(lib_dir, config_target, "/", config_version, "/", config_tooldir_up,
                                config_target, "/", "bin", nullptr);
  // The text is split at ':' like PATH, and the split supplies the '/' after "bin"; the internal
  // directory below already ends in one.
  add_prefixes_from_string(tool_dir, &lists->tool_search_list);
  char *internal_dir = concat_alloc(libexec_dir, config_target, "/", config_version, "/", nullptr);
  add_prefixes_from_string(internal_dir, &lists->tool_search_list);
  std::free(internal_dir);
  std::free(tool_dir);
  // The relocated texts are freed only now, as lib_dir and libexec_dir may point into them until
  // both concatenations are done.
  std::free(relocated_libexec_dir);
  std::free(relocated_lib_dir);

  // An unset PATH leaves the path list empty; an empty one gives "./".
  add_prefixes_from_env("PATH", &lists->path_search_list);
}

const char *driver_take_b_option(const driver_program &program, int *argc, char **argv) {
  // Searching starts at 1, so a program name that begins with "-B" is never taken; "--" does not
  // end the search.
  int index = 1;
  while (index < *argc && std::strncmp(argv[index], "-B", 2) != 0) ++index;
  if (index >= *argc) return nullptr;

  // The prefix points into the argument's own text, which stays valid when the pointer is removed
  // from argv.
  const char *prefix = argv[index] + 2;
  remove_argument(argc, argv, index);
  if (*prefix == '\0') {
    // The separate form: whatever follows is the prefix, even "-x" or "".
    if (index >= *argc) driver_fail("%s", program.usage);
    prefix = argv[index];
    remove_argument(argc, argv, index);
  }

  std::size_t length = std::strlen(prefix);
  // A prefix that gets a '/' is a new allocation; otherwise the argument's own text is returned,
  // so the result cannot always be freed.
  if (length != 0 && prefix[length - 1] != '/') return concat_alloc(prefix, "/", nullptr);
  return prefix;
}

driver_tools driver_start_up(const driver_program &program, int *argc, char **argv,
                             driver_search_lists *lists) {
  // The lists are filled from argv[0] before -B is removed, so -B has no effect on where the
  // installation is sought.
  driver_fill_search_lists(driver_program_path(program, argv[0]), lists);

  const char *b_prefix = driver_take_b_option(program, argc, argv);
  if (b_prefix != nullptr) {
    // Put at the front of both lists, the -B prefix is tried before the installation and PATH.
    prepend_to_prefix_list(&lists->path_search_list, b_prefix);
    prepend_to_prefix_list(&lists->tool_search_list, b_prefix);
  }

  // The plug-in comes first, so when both are missing only it is reported.
  const char *plugin_path = find_in_prefix_list(&lists->tool_search_list, plugin_file_name, R_OK);
  if (plugin_path == nullptr)
    driver_fail("%s: Cannot find plugin '%s'\n", argv[0], plugin_file_name);

  // The tool must be executable; the plug-in above only readable.
  const char *tool_path = find_in_prefix_list(&lists->tool_search_list, program.tool_name, X_OK);
  if (tool_path == nullptr) {
    // Along PATH the name carries the target in front, config_target followed by "-" and the tool
    // name.
    const char *prefixed_name = concat_alloc(config_target, "-", program.tool_name, nullptr);
    tool_path = find_in_prefix_list(&lists->path_search_list, prefixed_name, X_OK);
    if (tool_path == nullptr) driver_fail("%s: Cannot find binary '%s'\n", argv[0], prefixed_name);
  }
  return driver_tools{plugin_path, tool_path};
}

}  // namespace ovix
