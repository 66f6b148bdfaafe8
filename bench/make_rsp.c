/* Writes response files of realistic object paths for the benchmarks: most
 * plain, some with blanks escaped by a backslash, some in single or double
 * quotes, the way build systems write them.
 *   make_rsp flat COUNT FILE
 *       one file of COUNT paths
 *   make_rsp chain FILES PER_FILE DIR FLAT
 *       DIR/chain0000.rsp ... each starting with "@" and the name of the next
 *       and holding PER_FILE paths, and FLAT holding the same paths in the
 *       order the chain expands to */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void write_path(FILE *out, long i) {
  switch (i % 100) {
    case 7:
      fprintf(out, "build/lib\\ with\\ blanks/part_%ld/object_%07ld.o\n", i % 97, i);
      break;
    case 13:
      fprintf(out, "'build/quoted dir/part_%ld/object_%07ld.o'\n", i % 97, i);
      break;
    case 29:
      fprintf(out, "\"build/it's here/object_%07ld.o\"\n", i);
      break;
    default:
      fprintf(out, "CMakeFiles/libcore.dir/src/module_%02ld/submodule_%03ld/object_%07ld.cc.o\n",
              i % 50, i % 997, i);
  }
}

static FILE *open_or_die(const char *name) {
  FILE *out = fopen(name, "w");
  if (out == NULL) {
    perror(name);
    exit(1);
  }
  return out;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "flat") == 0) {
    long count = atol(argv[2]);
    FILE *out = open_or_die(argv[3]);
    for (long i = 0; i < count; i++) write_path(out, i);
    return fclose(out) == 0 ? 0 : 1;
  }
  if (argc == 6 && strcmp(argv[1], "chain") == 0) {
    long files = atol(argv[2]), per_file = atol(argv[3]);
    const char *dir = argv[4];
    char name[4096];
    for (long f = 0; f < files; f++) {
      snprintf(name, sizeof name, "%s/chain%04ld.rsp", dir, f);
      FILE *out = open_or_die(name);
      if (f + 1 < files) fprintf(out, "@%s/chain%04ld.rsp\n", dir, f + 1);
      for (long i = 0; i < per_file; i++) write_path(out, f * per_file + i);
      if (fclose(out) != 0) return 1;
    }
    /* The chain expands depth first: the last file's paths come first. */
    FILE *flat = open_or_die(argv[5]);
    for (long f = files - 1; f >= 0; f--)
      for (long i = 0; i < per_file; i++) write_path(flat, f * per_file + i);
    return fclose(flat) == 0 ? 0 : 1;
  }
  fprintf(stderr, "usage: make_rsp flat COUNT FILE | make_rsp chain FILES PER_FILE DIR FLAT\n");
  return 2;
}
