/* The floor for a response-file round trip: read the response file once,
 * write it once to a new temporary file, start the tool on that file, wait,
 * remove the file. Usage: baseline_rsp TOOL @FILE */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 3 || argv[2][0] != '@') return 2;
  int in = open(argv[2] + 1, O_RDONLY);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0) return 1;
  char *text = malloc((size_t)info.st_size + 1);
  if (text == NULL) return 1;
  size_t have = 0;
  while (have < (size_t)info.st_size) {
    ssize_t got = read(in, text + have, (size_t)info.st_size - have);
    if (got <= 0) return 1;
    have += (size_t)got;
  }
  close(in);

  const char *dir = getenv("TMPDIR");
  char name[4096];
  snprintf(name, sizeof name, "%s/ccXXXXXX", dir != NULL ? dir : "/tmp");
  int out = mkstemp(name);
  if (out < 0) return 1;
  for (size_t done = 0; done < have;) {
    ssize_t put = write(out, text + done, have - done);
    if (put <= 0) return 1;
    done += (size_t)put;
  }
  if (close(out) != 0) return 1;

  char at_name[4097];
  snprintf(at_name, sizeof at_name, "@%s", name);
  char *args[] = {argv[1], at_name, NULL};
  pid_t pid;
  int status = 0;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, args, environ) != 0) return 1;
  if (waitpid(pid, &status, 0) < 0) return 1;
  unlink(name);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
