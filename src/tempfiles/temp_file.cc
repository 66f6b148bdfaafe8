/*
 * Chooses one temporary directory per process and creates uniquely named empty files in it.
 * temp_dir_choose asks temp_dir_pick, which tests the environment variables and then fixed paths
 * through temp_dir_usable. The winner is copied with a '/' added into remembered_dir, and that
 * copy is returned on every later call. temp_file_make builds dir + prefix + "XXXXXX" + suffix in
 * one allocation. mkstemps fills in the six characters and creates the file, which is then closed,
 * and the name goes to the caller.
 */
#include "tempfiles/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace ovix {
namespace {

constexpr const char kTemplateMark[] = "XXXXXX";
constexpr std::size_t kTemplateMarkLength = sizeof kTemplateMark - 1;

// Set by the first temp_dir_choose and never changed or released.
char *remembered_dir = nullptr;

bool temp_dir_usable(const char *dir) {
  if (dir == nullptr) return false;
  // access checks read, write and search permission; a path that passes it but is not a directory
  // is then rejected by the stat test.
  if (access(dir, R_OK | W_OK | X_OK) != 0) return false;
  struct stat info {};
  return stat(dir, &info) == 0 && S_ISDIR(info.st_mode);
}

// An environment variable set to "" fails access, so an empty value is skipped like an unset one.
const char *temp_dir_pick() {
  const char *const candidates[] = {
      std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP"), "/tmp/", "/var/tmp", "/tmp",
  };
  for (const char *candidate : candidates) {
    if (temp_dir_usable(candidate)) return candidate;
  }
  return ".";
}

}  // namespace

const char *temp_dir_choose() {
  if (remembered_dir != nullptr) return remembered_dir;

  const char *chosen = temp_dir_pick();
  std::size_t length = std::strlen(chosen);
  // Two extra bytes, for the appended '/' and the NUL.
  auto *dir = static_cast<char *>(alloc_or_die(length + 2));
  std::memcpy(dir, chosen, length);
  // Appended even after a trailing '/', so "/tmp/" becomes "/tmp//".
  dir[length] = '/';
  dir[length + 1] = '\0';
  remembered_dir = dir;
  return remembered_dir;
}

char *temp_file_make(const char *prefix, const char *suffix) {
  const char *dir = temp_dir_choose();
  if (prefix == nullptr) prefix = "cc";
  if (suffix == nullptr) suffix = "";

  std::size_t dir_length = std::strlen(dir);
  std::size_t prefix_length = std::strlen(prefix);
  std::size_t suffix_length = std::strlen(suffix);
  // For dir "/tmp//", prefix "cc" and suffix ".o", this is 6 + 2 + 6 + 2 + 1 = 17 bytes.
  auto *name = static_cast<char *>(
      alloc_or_die(dir_length + prefix_length + kTemplateMarkLength + suffix_length + 1));
  char *end = name;
  std::memcpy(end, dir, dir_length);
  end += dir_length;
  std::memcpy(end, prefix, prefix_length);
  end += prefix_length;
  std::memcpy(end, kTemplateMark, kTemplateMarkLength);
  end += kTemplateMarkLength;
  // Copying suffix_length + 1 bytes carries the suffix's NUL along, which ends the name.
  std::memcpy(end, suffix, suffix_length + 1);

  // mkstemps takes the suffix length as an int; a longer suffix cannot be
  // kept intact, so it is reported like any other failed creation.
  int fd = -1;
  if (suffix_length <= INT_MAX) {
    fd = mkstemps(name, static_cast<int>(suffix_length));
  } else {
    errno = ENAMETOOLONG;
  }
  if (fd < 0) {
    int error = errno;
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, std::strerror(error));
    std::abort();
  }
  // Only the name is returned, so the descriptor that mkstemps opened is closed here.
  if (close(fd) != 0) std::abort();
  return name;
}

char *temp_file_make_suffixed(const char *suffix) {
  return temp_file_make(nullptr, suffix);
}

}  // namespace ovix
