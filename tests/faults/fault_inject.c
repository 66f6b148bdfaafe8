/* Fault injection for the whole-program tests, loaded with LD_PRELOAD into a
 * program built without sanitizers.
 *
 * OVIX_FAULT_ALLOC_FAIL=n    the n-th counted malloc/calloc/realloc (from 1)
 *                            returns null with ENOMEM; 0 or unset: none does.
 * OVIX_FAULT_ALLOC_CALLERS   "program": count only calls made from the main
 *                            executable itself (its own allocation paths);
 *                            anything else: count every call.
 * OVIX_FAULT_COUNT_FILE      at exit, the number of counted calls is written
 *                            to this file.
 * OVIX_FAULT_OPEN_PREFIX=p   opening a name that begins with p for writing
 *                            (open or fopen) fails with EACCES, or, with
 * OVIX_FAULT_LINK_TO=t       set, finds the file replaced by a symbolic link
 *                            to t just before (as a hostile process could).
 *
 * The variables and LD_PRELOAD itself are taken out of the environment at
 * load, so the program's children run without the faults. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);

static int active;
static int program_only;
static unsigned long fail_at;
static unsigned long counted;
static uintptr_t program_start = UINTPTR_MAX, program_end;
static char count_file[4096];
static char open_prefix[4096];
static char link_to[4096];
static FILE *(*real_fopen)(const char *, const char *);
static int (*real_open)(const char *, int, ...);

/* The first object is the main executable: note where its segments lie. */
static int note_program(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  (void)data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + segment->p_vaddr;
    uintptr_t end = start + segment->p_memsz;
    if (start < program_start) program_start = start;
    if (end > program_end) program_end = end;
  }
  return 1;
}

static void take_env(const char *name, char *into, size_t size) {
  const char *value = getenv(name);
  if (value != NULL) snprintf(into, size, "%s", value);
  unsetenv(name);
}

__attribute__((constructor)) static void fault_start(void) {
  char number[64] = "";
  char callers[64] = "";
  take_env("OVIX_FAULT_ALLOC_FAIL", number, sizeof number);
  take_env("OVIX_FAULT_ALLOC_CALLERS", callers, sizeof callers);
  take_env("OVIX_FAULT_COUNT_FILE", count_file, sizeof count_file);
  take_env("OVIX_FAULT_OPEN_PREFIX", open_prefix, sizeof open_prefix);
  take_env("OVIX_FAULT_LINK_TO", link_to, sizeof link_to);
  unsetenv("LD_PRELOAD");
  fail_at = strtoul(number, NULL, 10);
  program_only = strcmp(callers, "program") == 0;
  dl_iterate_phdr(note_program, NULL);
  real_fopen = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
  real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  active = 1;
}

__attribute__((destructor)) static void fault_end(void) {
  active = 0;
  if (count_file[0] == '\0') return;
  int fd = open(count_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%lu\n", counted);
  if (write(fd, text, (size_t)length) != length) {
    /* The test sees a missing or short count. */
  }
  close(fd);
}

static int fails(const void *caller) {
  if (!active) return 0;
  uintptr_t at = (uintptr_t)caller;
  if (program_only && (at < program_start || at >= program_end)) return 0;
  ++counted;
  if (counted != fail_at) return 0;
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t size) {
  if (fails(__builtin_return_address(0))) return NULL;
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  if (fails(__builtin_return_address(0))) return NULL;
  return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
  if (fails(__builtin_return_address(0))) return NULL;
  return __libc_realloc(block, size);
}

/* Non-zero when the open is to fail; may plant the link instead. */
static int open_fails(const char *name, int for_writing) {
  if (!active || !for_writing || open_prefix[0] == '\0') return 0;
  if (strncmp(name, open_prefix, strlen(open_prefix)) != 0) return 0;
  if (link_to[0] != '\0') {
    unlink(name);
    if (symlink(link_to, name) != 0) abort();
    return 0;
  }
  errno = EACCES;
  return 1;
}

FILE *fopen(const char *name, const char *mode) {
  if (open_fails(name, strpbrk(mode, "wa+") != NULL)) return NULL;
  return real_fopen(name, mode);
}

int open(const char *name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (open_fails(name, (flags & O_ACCMODE) != O_RDONLY)) return -1;
  return real_open(name, flags, mode);
}

// The large-file names are the same entry points.
FILE *fopen64(const char *name, const char *mode) __attribute__((alias("fopen")));
int open64(const char *name, int flags, ...) __attribute__((alias("open")));
