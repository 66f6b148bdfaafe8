// Throughput of the response-file format: splitting, writing and expanding
// lists of object paths like those a build hands to an archiver.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments/argv_text.h"
#include "arguments/response_files.h"

namespace {

// Paths of varying depth and length; every 50th holds a blank, every 97th a
// single quote, every 211th a double quote.
std::vector<std::string> make_paths(std::int64_t count) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    std::string path = "build/obj/";
    // When i is 0 every variant applies at once, since 0 is a multiple of 50, 3, 97, 211 and 5.
    // That path gets "My Project/", "detail/impl/", "_it's", the double-quoted suffix and ".cc.o".
    path += (i % 50 == 0) ? "My Project/" : "project/";
    path += "src/module_";
    path += std::to_string(i % 37);
    path += '/';
    if (i % 3 == 0) path += "detail/impl/";
    path += "unit_";
    path += std::to_string(i);
    if (i % 97 == 0) path += "_it's";
    if (i % 211 == 0) path += "_\"q\"";
    path += (i % 5 == 0) ? ".cc.o" : ".o";
    paths.push_back(std::move(path));
  }
  return paths;
}

// The pointers point into the strings of `texts`, so this vector is usable only while `texts`
// lives and is not resized. The final null pointer ends it the way a C argument vector is ended.
std::vector<char *> c_vector(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string &text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Takes `paths` by value because c_vector needs strings it can point into. Any failure to open the
// stream or to write aborts, so every benchmark starts from a complete text.
std::string written(std::vector<std::string> paths) {
  std::vector<char *> argv = c_vector(paths);
  char *text = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  if (stream == nullptr || ovix::argv_write(argv.data(), stream) != 0) std::abort();
  // open_memstream fills in `text` and `size` for the final buffer on fclose, so they are read
  // only after it.
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

// A fresh directory for response files, removed with its files at the end.
struct temp_dir {
  temp_dir() {
    // mkdtemp rewrites the six X's in place, so the name must be a writable array.
    char name[] = "/tmp/ovix-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    path = name;
  }
  ~temp_dir() {
    // Only files created through add are unlinked, and rmdir fails on a directory that still holds
    // anything.
    for (const std::string &file : files) unlink(file.c_str());
    rmdir(path.c_str());
  }
  // Returns the full path of the file, which `at` turns into an @-argument.
  std::string add(const std::string &name, const std::string &text) {
    std::string file = path + "/" + name;
    FILE *out = std::fopen(file.c_str(), "w");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
      std::abort();
    }
    std::fclose(out);
    files.push_back(file);
    return file;
  }
  std::string path;
  std::vector<std::string> files;
};

std::string at(const std::string &path) {
  return std::string("@").append(path);
}

void BM_ArgvSplit(benchmark::State &state) {
  const std::string text = written(make_paths(state.range(0)));
  for (auto _ : state) {
    char **argv = ovix::argv_split(text.c_str());
    benchmark::DoNotOptimize(argv);
    // Freeing is kept out of the timing, so the figures cover splitting alone.
    state.PauseTiming();
    ovix::argv_free(argv);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ArgvWrite(benchmark::State &state) {
  std::vector<std::string> paths = make_paths(state.range(0));
  const std::vector<char *> argv = c_vector(paths);
  // The text size is measured once in memory because /dev/null keeps nothing, and it scales the
  // bytes-per-second figure.
  const std::size_t size = written(paths).size();
  FILE *sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  for (auto _ : state) {
    if (ovix::argv_write(argv.data(), sink) != 0) state.SkipWithError("write failed");
  }
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Runs one expansion of `line` per iteration; the result is freed untimed.
void expand_loop(benchmark::State &state, std::vector<std::string> line, std::size_t bytes) {
  // Built once; each iteration resets argc and argv from it, because the call replaces them with
  // the expanded vector.
  std::vector<char *> original = c_vector(line);
  for (auto _ : state) {
    int argc = static_cast<int>(line.size());
    char **argv = original.data();
    ovix::argv_expand_response_files(&argc, &argv);
    benchmark::DoNotOptimize(argv);
    state.PauseTiming();
    // A result equal to the original pointer means no @-argument was replaced.
    if (argv == original.data()) state.SkipWithError("nothing expanded");
    ovix::argv_free(argv);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  // Items count the range(0) paths, not the tool arguments around them.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ExpandOneFile(benchmark::State &state) {
  temp_dir dir;
  const std::string text = written(make_paths(state.range(0)));
  const std::string file = dir.add("objs", text);
  // The first three arguments stand as they are; only the last names a file, and that file's size
  // gives the bytes figure.
  expand_loop(state, {"ovix-ar", "rcs", "libx.a", at(file)}, text.size());
}

// The same paths spread over files of 1,000 paths each, named from one file.
void BM_ExpandManyFiles(benchmark::State &state) {
  temp_dir dir;
  const std::vector<std::string> paths = make_paths(state.range(0));
  std::string top;
  std::size_t bytes = 0;
  // For 10,000 paths this writes part0 to part9, each holding 1,000 paths. A count that is not a
  // multiple of 1,000 gets a shorter last part through min.
  for (std::size_t first = 0; first < paths.size(); first += 1000) {
    const std::size_t last = std::min(paths.size(), first + 1000);
    const std::string text =
        written(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(first),
                                         paths.begin() + static_cast<std::ptrdiff_t>(last)));
    bytes += text.size();
    const std::string name = std::string("part").append(std::to_string(first / 1000));
    top += at(dir.add(name, text));
    top += '\n';
  }
  // The top file is read during expansion too, so its size is added. "tail.o" puts an ordinary
  // argument after the expanded one.
  bytes += top.size();
  expand_loop(state, {"ovix-ar", "rcs", "libx.a", at(dir.add("top", top)), "tail.o"}, bytes);
}

// Each benchmark runs at 10,000, 100,000 and 1,000,000 paths and reports in milliseconds.
BENCHMARK(BM_ArgvSplit)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArgvWrite)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandOneFile)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandManyFiles)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
