// Fuzzes argv_expand_response_files over a small tree of files made from
// the input, against a plain model of the in-place expansion.
//
// Input: pieces cut at every NUL. The first piece, cut at every newline, is
// the command line after the program name. The next four pieces, where
// present, are the contents of the files a, b, c and d; an absent piece means
// the file does not exist. D is a directory, and so are "." and "..".
// Anything else is missing. Names holding '/' would reach outside the tree,
// so inputs that lead to one are passed over.
//
// An expansion the model expects to end normally runs here and must give the
// model's vector and leave the caller's vector alone; one it expects to end
// the process (a directory, too many files) runs in a child, which must end
// with status 1 and exactly the model's message. Of the inputs that reach
// the limit of response files, a fixed eighth is checked (see sampled).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/argv_text.h"
#include "arguments/response_files.h"
#include "reference_split.h"

namespace ovix {
namespace {

constexpr const char *program_name = "prog";
constexpr std::size_t file_count = 4;
constexpr const char *file_names[file_count] = {"a", "b", "c", "d"};
// Inputs that grow beyond this many arguments are passed over.
constexpr std::size_t model_limit = 10000;

std::string tree_dir;
pid_t fuzzer_pid = 0;

void remove_tree() {
  // Children end through exit() too; only the fuzzer itself tidies up.
  if (getpid() != fuzzer_pid || tree_dir.empty()) return;
  for (const char *name : file_names) unlink((tree_dir + "/" + name).c_str());
  rmdir((tree_dir + "/D").c_str());
  rmdir(tree_dir.c_str());
}

struct fuzz_input {
  std::vector<std::string> args;  // the program name first
  bool present[file_count] = {};
  std::string contents[file_count];
};

fuzz_input decode(const std::uint8_t *data, std::size_t size) {
  const std::vector<std::string> pieces =
      fuzz_pieces(std::string_view(reinterpret_cast<const char *>(data), size), '\0');
  fuzz_input input;
  input.args.emplace_back(program_name);
  const std::string &line = pieces[0];
  if (!line.empty()) {
    for (std::string &arg : fuzz_pieces(line, '\n')) input.args.push_back(std::move(arg));
  }
  for (std::size_t f = 0; f < file_count && f + 1 < pieces.size(); ++f) {
    input.present[f] = true;
    input.contents[f] = pieces[f + 1];
  }
  return input;
}

enum class outcome { expanded, unchanged, directory, too_many, passed_over };

struct model_result {
  outcome end = outcome::unchanged;
  std::vector<std::string> args;
};

// The expansion as a plain in-place walk: each response-file argument is
// replaced where it stands by what its file holds, and the walk goes on at
// the first of those. A list keeps each replacement cheap.
model_result model_expand(const fuzz_input &input) {
  model_result result;
  if (input.args.size() < 2) {
    result.args = input.args;
    return result;
  }
  std::list<std::string> args(input.args.begin(), input.args.end());
  int budget = 2000;
  auto position = std::next(args.begin());
  while (position != args.end()) {
    if (position->empty() || (*position)[0] != '@') {
      ++position;
      continue;
    }
    if (--budget == 0) {
      result.end = outcome::too_many;
      return result;
    }
    const std::string name = position->substr(1);
    if (name.find('/') != std::string::npos) {
      result.end = outcome::passed_over;
      return result;
    }
    if (name == "D" || name == "." || name == "..") {
      result.end = outcome::directory;
      return result;
    }
    int file = -1;
    for (std::size_t f = 0; f < file_count; ++f)
      if (input.present[f] && name == file_names[f]) file = static_cast<int>(f);
    if (file < 0) {
      ++position;
      continue;
    }
    const std::vector<std::string> inner =
        fuzz_reference_split(input.contents[static_cast<std::size_t>(file)]);
    position = args.erase(position);
    position = args.insert(position, inner.begin(), inner.end());
    result.end = outcome::expanded;
    if (args.size() > model_limit) {
      result.end = outcome::passed_over;
      return result;
    }
  }
  result.args.assign(args.begin(), args.end());
  return result;
}

void write_tree(const fuzz_input &input) {
  for (std::size_t f = 0; f < file_count; ++f) {
    const std::string path = tree_dir + "/" + file_names[f];
    if (!input.present[f]) {
      unlink(path.c_str());
      continue;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzz_check(fd >= 0, "cannot write a file of the tree");
    const std::string &bytes = input.contents[f];
    fuzz_check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
               "short write to a file of the tree");
    close(fd);
  }
}

// The caller's vector: separate blocks, as a process's arguments would be.
std::vector<char *> make_argv(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &arg : args) argv.push_back(strdup(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void free_argv(std::vector<char *> &argv) {
  for (char *arg : argv) std::free(arg);
}

// Runs in the tree for the life of the guard, then back where it was, so
// that the fuzzer's own relative paths keep their meaning.
class in_tree {
 public:
  in_tree() : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    fuzz_check(back_ >= 0 && chdir(tree_dir.c_str()) == 0, "cannot enter the tree");
  }
  in_tree(const in_tree &) = delete;
  in_tree &operator=(const in_tree &) = delete;
  ~in_tree() {
    fuzz_check(fchdir(back_) == 0, "cannot leave the tree");
    close(back_);
  }

 private:
  int back_;
};

void check_in_process(const fuzz_input &input, const model_result &model) {
  std::vector<char *> caller = make_argv(input.args);
  char **argv = caller.data();
  int argc = static_cast<int>(input.args.size());
  {
    in_tree inside;
    argv_expand_response_files(&argc, &argv);
  }

  const bool expanded = argv != caller.data();
  fuzz_check(expanded == (model.end == outcome::expanded), "the vector changed unexpectedly");
  fuzz_check(argc == static_cast<int>(model.args.size()), "wrong argument count");
  for (std::size_t i = 0; i < model.args.size(); ++i)
    fuzz_check(argv[i] != nullptr && model.args[i] == argv[i], "wrong argument");
  fuzz_check(argv[argc] == nullptr, "the vector is not ended by a null pointer");
  for (std::size_t i = 0; i < input.args.size(); ++i)
    fuzz_check(input.args[i] == caller[i], "the caller's vector was changed");
  fuzz_check(caller[input.args.size()] == nullptr, "the caller's vector lost its end");
  if (expanded) argv_free(argv);
  free_argv(caller);
}

void check_in_child(const fuzz_input &input, const model_result &model) {
  const std::string expected =
      std::string(program_name) + (model.end == outcome::directory
                                       ? ": error: @-file refers to a directory\n"
                                       : ": error: too many @-files encountered\n");
  int pipe_fds[2];
  fuzz_check(pipe(pipe_fds) == 0, "pipe failed");
  const pid_t pid = fork();
  fuzz_check(pid >= 0, "fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 2);
    if (chdir(tree_dir.c_str()) != 0) _exit(78);
    // The fatal end goes through exit(); leave at once with its status, before
    // the fuzzer's own exit handlers take it for a fault of the target.
    on_exit([](int status, void *) { _exit(status); }, nullptr);
    std::vector<char *> caller = make_argv(input.args);
    char **argv = caller.data();
    int argc = static_cast<int>(input.args.size());
    argv_expand_response_files(&argc, &argv);
    _exit(77);
  }
  close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  // The fuzzer's own timer signal may interrupt the waits.
  for (;;) {
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      message.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  fuzz_check(waited == pid, "waitpid failed");
  fuzz_check(WIFEXITED(status) && WEXITSTATUS(status) == 1, "a fatal end without status 1");
  fuzz_check(message == expected, "a fatal end with the wrong message");
}

// Running into the limit of response files reads 1999 of them in a child,
// some fifty times the cost of any other input; one such input in eight,
// chosen by its bytes so that the choice is the same on every run, is
// checked.
bool sampled(const std::uint8_t *data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash % 8 == 0;
}

}  // namespace
}  // namespace ovix

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/ovix-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) ovix::fuzz_fail("mkdtemp failed");
  ovix::tree_dir = pattern;
  ovix::fuzzer_pid = getpid();
  if (mkdir((ovix::tree_dir + "/D").c_str(), 0700) != 0) ovix::fuzz_fail("mkdir failed");
  std::atexit(ovix::remove_tree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const ovix::fuzz_input input = ovix::decode(data, size);
  const ovix::model_result model = ovix::model_expand(input);
  if (model.end == ovix::outcome::passed_over) return 0;
  ovix::write_tree(input);
  if (model.end == ovix::outcome::too_many && !ovix::sampled(data, size)) return 0;
  if (model.end == ovix::outcome::directory || model.end == ovix::outcome::too_many) {
    ovix::check_in_child(input, model);
  } else {
    ovix::check_in_process(input, model);
  }
  return 0;
}
