/* Stand-in tool for the security tests. Writes down, to the file named by
 * OVIX_PROBE_FILE, every entry of its environment, every open descriptor with
 * what it refers to, and for each "@" argument what lstat says of the file:
 * "<mode in octal> <links> <owner uid> <size>", or "missing". Each item is
 * "<key> <length>\n<bytes>\n", so the bytes come back exactly. Exits 0. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

static void put_item(FILE *out, const char *key, const char *bytes, size_t length) {
  fprintf(out, "%s %zu\n", key, length);
  fwrite(bytes, 1, length, out);
  fputc('\n', out);
}

int main(int argc, char **argv) {
  /* The descriptors first, before this program opens any of its own. */
  char descriptors[8192];
  size_t used = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir != NULL) {
    int own = dirfd(dir);
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
      if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
      char link[300], target[4096];
      snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
      ssize_t length = readlink(link, target, sizeof target - 1);
      target[length < 0 ? 0 : length] = '\0';
      int n =
          snprintf(descriptors + used, sizeof descriptors - used, "%s %s\n", entry->d_name, target);
      if (n < 0 || (size_t)n >= sizeof descriptors - used) break;
      used += (size_t)n;
    }
    closedir(dir);
  }

  const char *record = getenv("OVIX_PROBE_FILE");
  FILE *out = record != NULL ? fopen(record, "w") : NULL;
  if (out == NULL) return 0;
  put_item(out, "fds", descriptors, used);
  for (char **entry = environ; *entry != NULL; ++entry)
    put_item(out, "env", *entry, strlen(*entry));
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '@') continue;
    struct stat info;
    char text[128];
    if (lstat(argv[i] + 1, &info) != 0) {
      snprintf(text, sizeof text, "missing");
    } else {
      snprintf(text, sizeof text, "%o %lu %lu %lld", (unsigned)info.st_mode,
               (unsigned long)info.st_nlink, (unsigned long)info.st_uid, (long long)info.st_size);
    }
    put_item(out, "stat", text, strlen(text));
  }
  fclose(out);
  return 0;
}
