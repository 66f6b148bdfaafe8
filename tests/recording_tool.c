/* Stand-in for ar, ranlib and nm in the whole-program tests.
 *
 * Writes down, to the file named by OVIX_RECORD_FILE, its descriptors, its
 * arguments and the bytes of every "@" file it is given (while that file
 * still exists). Each item is "<key> <length>\n<bytes>\n", so the bytes come
 * back exactly. With OVIX_RECORD_ECHO set it copies standard input to
 * standard output. It then ends by the signal in OVIX_RECORD_SIGNAL (with
 * core files allowed, unless OVIX_RECORD_NO_CORE is set) or exits with the
 * status in OVIX_RECORD_EXIT. */
#define _GNU_SOURCE
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static void put_item(FILE *out, const char *key, const char *bytes, size_t length) {
  fprintf(out, "%s %zu\n", key, length);
  fwrite(bytes, 1, length, out);
  fputc('\n', out);
}

static char *read_whole(const char *path, size_t *length) {
  FILE *in = fopen(path, "rb");
  if (in == NULL) return NULL;
  size_t capacity = 4096, used = 0;
  char *bytes = malloc(capacity);
  size_t got;
  while (bytes != NULL && (got = fread(bytes + used, 1, capacity - used, in)) > 0) {
    used += got;
    if (used == capacity) bytes = realloc(bytes, capacity *= 2);
  }
  fclose(in);
  *length = used;
  return bytes;
}

/* The open descriptors, listed before this program opens any of its own. */
static size_t list_descriptors(char *text, size_t size) {
  size_t used = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == NULL) return 0;
  int own = dirfd(dir);
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd == own) continue;
    int n = snprintf(text + used, size - used, "%s%d", used == 0 ? "" : " ", fd);
    if (n < 0 || (size_t)n >= size - used) break;
    used += (size_t)n;
  }
  closedir(dir);
  return used;
}

int main(int argc, char **argv) {
  char descriptors[1024];
  size_t descriptors_length = list_descriptors(descriptors, sizeof descriptors);

  const char *record = getenv("OVIX_RECORD_FILE");
  FILE *out = record != NULL ? fopen(record, "w") : NULL;
  if (out != NULL) {
    put_item(out, "fds", descriptors, descriptors_length);
    for (int i = 0; i < argc; ++i) {
      put_item(out, "arg", argv[i], strlen(argv[i]));
      if (i == 0 || argv[i][0] != '@') continue;
      size_t length = 0;
      char *bytes = read_whole(argv[i] + 1, &length);
      if (bytes != NULL)
        put_item(out, "file", bytes, length);
      else
        put_item(out, "nofile", "", 0);
      free(bytes);
    }
    fclose(out);
  }

  if (getenv("OVIX_RECORD_ECHO") != NULL) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(0, buffer, sizeof buffer)) > 0)
      if (write(1, buffer, (size_t)got) != got) return 99;
  }

  const char *signal_text = getenv("OVIX_RECORD_SIGNAL");
  if (signal_text != NULL) {
    struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
    if (getenv("OVIX_RECORD_NO_CORE") != NULL) {
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &core);
    } else if (setrlimit(RLIMIT_CORE, &core) != 0 && getrlimit(RLIMIT_CORE, &core) == 0) {
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
    }
    int signal_number = atoi(signal_text);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }

  const char *status_text = getenv("OVIX_RECORD_EXIT");
  return status_text != NULL ? atoi(status_text) : 0;
}
