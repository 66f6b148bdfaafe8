/* Times whole commands: runs command A and command B alternately, RUNS times
 * each, and prints for each the median wall time and the median peak memory
 * (the largest resident set of the process or of a child it waited for).
 * Usage: proc_timer RUNS A [ARGS...] -- B [ARGS...]
 * Output of each command goes to /dev/null; a run that fails stops the timer. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *values, int count) {
  qsort(values, (size_t)count, sizeof *values, compare);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static int run(char **command, double *seconds, double *max_rss_kb) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, command[0], &actions, NULL, command, environ) != 0) return -1;
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  *seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  *max_rss_kb = (double)usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: proc_timer RUNS A [ARGS...] -- B [ARGS...]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  char **a = argv + 2, **b = NULL;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (runs < 1 || b == NULL || b[0] == NULL) return 2;
  double *ta = malloc(sizeof(double) * (size_t)runs), *tb = malloc(sizeof(double) * (size_t)runs);
  double *ma = malloc(sizeof(double) * (size_t)runs), *mb = malloc(sizeof(double) * (size_t)runs);
  if (!ta || !tb || !ma || !mb) return 1;
  /* One untimed run of each warms the page cache. */
  double ignored_t, ignored_m;
  if (run(a, &ignored_t, &ignored_m) || run(b, &ignored_t, &ignored_m)) {
    fprintf(stderr, "proc_timer: a command failed\n");
    return 1;
  }
  for (int i = 0; i < runs; i++) {
    if (run(a, &ta[i], &ma[i]) || run(b, &tb[i], &mb[i])) {
      fprintf(stderr, "proc_timer: a command failed\n");
      return 1;
    }
  }
  double med_a = median(ta, runs), med_b = median(tb, runs);
  printf("runs %d\n", runs);
  printf("A median_seconds %.6f median_max_rss_kb %.0f\n", med_a, median(ma, runs));
  printf("B median_seconds %.6f median_max_rss_kb %.0f\n", med_b, median(mb, runs));
  printf("ratio_A_over_B %.3f\n", med_a / med_b);
  return 0;
}
