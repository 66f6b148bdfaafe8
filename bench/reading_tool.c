/* A tool that reads every "@" file it is given through to the end, the way
 * a real tool reads its response file, and otherwise does nothing. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char buffer[1 << 16];
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] != '@') continue;
    int fd = open(argv[i] + 1, O_RDONLY);
    if (fd < 0) return 2;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    }
    close(fd);
    if (got < 0) return 3;
  }
  return 0;
}
