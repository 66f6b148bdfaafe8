#include "driver/response_handover.h"

#include <cstdio>

#include "arguments/argv_text.h"
#include "arguments/response_files.h"
#include "driver/driver_exit.h"
#include "support/stream.h"
#include "tempfiles/temp_file.h"

namespace ovix {

char *driver_expand_response_files(int *argc, char ***argv) {
  char **before = *argv;
  argv_expand_response_files(argc, argv);
  if (*argv == before) return nullptr;
  return temp_file_make_suffixed("");
}

void driver_hand_over(const char *response_file_path, char *const *tool_argv) {
  // A half-written file would only be left behind for nobody to read, so
  // every failure removes it.
  FILE *stream = stream_open(response_file_path, "w");
  if (stream == nullptr)
    driver_fail_removing(response_file_path, "Cannot open temporary file %s\n", response_file_path);
  if (argv_write(tool_argv + 1, stream) != 0) {
    std::fclose(stream);
    driver_fail_removing(response_file_path, "Cannot write to temporary file %s\n",
                         response_file_path);
  }
  if (std::fclose(stream) == EOF)
    driver_fail_removing(response_file_path, "Cannot close temporary file %s\n",
                         response_file_path);
}

}  // namespace ovix
