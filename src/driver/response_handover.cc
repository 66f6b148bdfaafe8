#include "driver/response_handover.h"

#include <fcntl.h>
#include <unistd.h>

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
  //
  // The file was made a moment ago, new, empty and private to this user, so
  // it is opened again without truncation: truncating makes some file
  // systems write the file out to disk when it is closed, which costs more
  // than everything else the program does. Nor is a symbolic link followed,
  // should one have taken the file's place in a shared directory.
  const int descriptor = open(response_file_path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  FILE *stream = descriptor >= 0 ? stream_open_fd(descriptor, "w") : nullptr;
  if (stream == nullptr) {
    if (descriptor >= 0) close(descriptor);
    driver_fail_removing(response_file_path, "Cannot open temporary file %s\n", response_file_path);
  }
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
