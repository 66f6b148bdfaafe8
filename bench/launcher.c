/* The floor no wrapper can beat: put "--plugin" and a path in front of the
 * arguments, start the tool with posix_spawnp, wait, and exit with its status.
 * Usage: launcher TOOL PLUGIN [ARGS...] */
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  char **args = malloc(sizeof *args * (size_t)(argc + 1));
  if (args == NULL) return 1;
  args[0] = argv[1];
  args[1] = "--plugin";
  args[2] = argv[2];
  for (int i = 3; i < argc; i++) args[i] = argv[i];
  args[argc] = NULL;
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, args, environ) != 0) return 1;
  int status;
  if (waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
