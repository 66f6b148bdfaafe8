/*
 * Builds a throwaway installation under /tmp, places programs and files in it, runs one program at
 * a time in a child process and reads back what the recording tool wrote. A test first constructs
 * an `installation`, which lays out bin, tool, internal-program, PATH, scratch and temporary
 * directories in the same relation as the configured directories. It then places files with
 * `standard`, or with `install_program` plus `put_tool` and `put_plugin`. Next it calls
 * `run_program`, which gives the child a cwd, an environment, three pipes and closed higher
 * descriptors. Last comes `take_recording`, which parses the record file and deletes it so the
 * next run starts without one. The destructor removes the whole tree.
 */
#include "wrapper_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ovix_config.h"

namespace ovix_test {

// Each program's wrapper name, tool name and build path; the paths come from the build
// configuration.
const built_program built_ar{"ovix-ar", "ar", OVIX_TEST_AR};
const built_program built_ranlib{"ovix-ranlib", "ranlib", OVIX_TEST_RANLIB};
const built_program built_nm{"ovix-nm", "nm", OVIX_TEST_NM};
const char *const recording_tool_path = OVIX_TEST_RECORDING_TOOL;

namespace {

// Splits a directory on "/" and drops empty pieces, so "/usr//lib/" gives {"usr", "lib"}.
std::vector<std::string> names_of(const char *dir) {
  std::vector<std::string> names;
  std::string text(dir);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The length of the shared leading run of names, for example 2 for {"usr","local","bin"} and
// {"usr","local","lib"}.
std::size_t common_count(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// Joins the names from index `from` onward, each followed by "/"; `from` at or past the end gives
// "".
std::string joined(const std::vector<std::string> &names, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < names.size(); ++i) text += names[i] + "/";
  return text;
}

std::string climbs(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "../";
  return text;
}

// mkdir -p over the literal text, so "../" pieces are walked as written.
void make_dirs(const std::string &path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + prefix + ": " + std::strerror(errno));
  }
}

// The mode is set after the copy is closed.
void copy_file(const std::string &from, const std::string &to, mode_t mode) {
  std::FILE *in = std::fopen(from.c_str(), "rb");
  std::FILE *out = std::fopen(to.c_str(), "wb");
  if (in == nullptr || out == nullptr) throw std::runtime_error("cannot copy " + from);
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, got, out);
  std::fclose(in);
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + to);
  chmod(to.c_str(), mode);
}

// Only a path that begins with `old_root` is rewritten.
void replace_root(std::string *text, const std::string &old_root, const std::string &new_root) {
  if (text->rfind(old_root, 0) == 0) text->replace(0, old_root.size(), new_root);
}

// `found` is false only when the file cannot be opened; an empty file gives true and "".
std::string read_all(const std::string &path, bool *found) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  *found = in != nullptr;
  if (in == nullptr) return "";
  std::string bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

}  // namespace

void write_file(const std::string &path, const std::string &bytes) {
  std::FILE *out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// `realpath` removes any symbolic links from the root, so the paths built here can match paths the
// wrapper resolves from its own location.
installation::installation() {
  char pattern[] = "/tmp/ovix-wrapper-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  char *resolved = realpath(pattern, nullptr);
  root = resolved;
  std::free(resolved);

  // Lay the tree out the way the configured directories relate to each
  // other, so that relocation from <root>'s bin directory lands in it.
  std::vector<std::string> bin = names_of(ovix::config_bin_dir);
  std::vector<std::string> lib = names_of(ovix::config_lib_dir);
  std::vector<std::string> libexec = names_of(ovix::config_libexec_dir);
  std::size_t lib_common = common_count(bin, lib);
  std::size_t libexec_common = common_count(bin, libexec);
  // One bin directory must serve as the base for both lib and libexec, so they must share the same
  // nonzero number of leading names with bin.
  if (lib_common == 0 || lib_common != libexec_common)
    throw std::runtime_error("the tests need bin, lib and libexec under one prefix");

  bin_dir = root + "/" + joined(bin, lib_common);
  std::string versioned = std::string(ovix::config_target) + "/" + ovix::config_version + "/";
  // For example, with bin "/usr/local/bin" and lib "/usr/local/lib", the common count is 2, so the
  // lib directory is `<root>/bin/../lib/`, reached from bin as relocation would.
  std::string lib_dir = bin_dir + climbs(bin.size() - lib_common) + joined(lib, lib_common);
  std::string libexec_dir =
      bin_dir + climbs(bin.size() - libexec_common) + joined(libexec, libexec_common);
  tool_dir = lib_dir + versioned + ovix::config_tooldir_up + ovix::config_target + "/bin/";
  internal_dir = libexec_dir + versioned;
  path_dir = root + "/path/";
  scratch_dir = root + "/scratch/";
  tmp_dir = root + "/tmp";
  record_file = root + "/record";

  // Each path is created literally, "../" pieces included, so `bin_dir` has to exist before the
  // paths that climb out of it.
  make_dirs(bin_dir);
  make_dirs(lib_dir + versioned);
  make_dirs(tool_dir);
  make_dirs(internal_dir);
  make_dirs(path_dir);
  make_dirs(scratch_dir);
  // The trailing "/" makes `make_dirs` create `tmp_dir` itself.
  make_dirs(tmp_dir + "/");
}

installation::~installation() {
  // Removes contents before their directories (FTW_DEPTH) and does not follow symbolic links
  // (FTW_PHYS), so a link is removed rather than its target.
  nftw(
      root.c_str(),
      [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string installation::install_program(const built_program &program) {
  std::string path = bin_dir + program.wrapper_name;
  copy_file(program.built_path, path, 0755);
  return path;
}

// Every tool is a copy of the recording tool under the requested name, made executable.
void installation::put_tool(const std::string &dir, const std::string &name) const {
  copy_file(recording_tool_path, dir + name, 0755);
}

// The plug-in only has to exist, so an empty file is enough.
void installation::put_plugin(const std::string &dir) const {
  write_file(dir + ovix::plugin_file_name, "");
}

// The usual layout: plug-in in the internal-program directory, tool in the tool directory, wrapper
// in bin. Returns the wrapper's path.
std::string installation::standard(const built_program &program) {
  put_plugin(internal_dir);
  put_tool(tool_dir, program.tool_name);
  return install_program(program);
}

// Sorted names in `tmp_dir`, without "." and ".."; an unreadable directory gives an empty list.
std::vector<std::string> installation::temporary_files() const {
  std::vector<std::string> names;
  DIR *dir = opendir(tmp_dir.c_str());
  if (dir == nullptr) return names;
  while (struct dirent *entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void installation::move_to(const std::string &new_root) {
  // Renaming comes first, so a failure leaves every member unchanged; the new root sits beside the
  // old one under /tmp.
  if (rename(root.c_str(), new_root.c_str()) != 0)
    throw std::runtime_error("cannot move the tree: " + std::string(std::strerror(errno)));
  std::string old_root = root;
  for (std::string *member :
       {&bin_dir, &tool_dir, &internal_dir, &path_dir, &scratch_dir, &tmp_dir, &record_file})
    replace_root(member, old_root, new_root);
  root = new_root;
}

// False when the program died by a signal, whatever `code` is.
bool run_result::exited_with(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

run_result run_program(const installation &tree, const std::string &program,
                       const run_options &options) {
  std::vector<std::string> arg_texts;
  // argv[0] defaults to the program path, so messages from the program start with that path.
  arg_texts.push_back(options.argv0.value_or(program));
  arg_texts.insert(arg_texts.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  // The pointers stay valid because `arg_texts` is not changed again until `execve`.
  for (std::string &text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  // The environment is built from scratch, so only these variables and `options.env` reach the
  // program. `unset_path` leaves PATH out entirely.
  if (!options.unset_path) env_texts.push_back("PATH=" + options.path_env.value_or(tree.path_dir));
  // An empty `tmpdir` means `tmp_dir`, which has no trailing "/".
  env_texts.push_back("TMPDIR=" + (options.tmpdir.empty() ? tree.tmp_dir : options.tmpdir));
  env_texts.push_back("OVIX_RECORD_FILE=" + tree.record_file);
  // The programs free nothing before they exit, by design.
  env_texts.push_back("ASAN_OPTIONS=detect_leaks=0");
  for (const auto &[name, value] : options.env) env_texts.push_back(name + "=" + value);
  std::vector<char *> envp;
  for (std::string &text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the program; the copies made by `dup2` onto
  // 0, 1 and 2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  // With SIGPIPE ignored, writing stdin to a program that has already exited fails with an error
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);

  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across `exec`, so the child restores the default before
    // starting the program.
    signal(SIGPIPE, SIG_DFL);
    // Status 126 or 127 marks a failure inside the child before or at `execve`.
    if (chdir(tree.scratch_dir.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Nothing but the three standard descriptors may reach the program.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (options.file_size_limit) {
      // Ignoring SIGXFSZ makes writes past the limit fail with an error, and the setting survives
      // `exec`.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends, so end of file arrives once the program and its tool have
  // closed theirs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!options.stdin_text.empty()) {
    // The whole stdin text is written in one call, then the pipe is closed so the program sees end
    // of file.
    ssize_t ignored = write(in[1], options.stdin_text.data(), options.stdin_text.size());
    (void)ignored;
  }
  close(in[1]);

  return collect_program(pid, out[0], err[0]);
}

// Reads stdout and stderr together until both reach end of file, so neither pipe can fill and
// block the child; only then does it wait for the exit status.
run_result collect_program(pid_t pid, int out, int err) {
  run_result result;
  struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    // A poll error other than an interruption ends the reading; the wait below still runs.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Without a record file the tool never ran, and `ran` stays false. The file is deleted after
// reading so a later run is judged only by its own record.
recording take_recording(const installation &tree) {
  recording result;
  bool found = false;
  std::string bytes = read_all(tree.record_file, &found);
  if (!found) return result;
  unlink(tree.record_file.c_str());
  result.ran = true;
  std::size_t at = 0;
  // Each item is "<key> <length>\n<bytes>\n". For "arg 3\nx.o\n", the key is "arg", the length is
  // 3, the item is "x.o", and the next item starts at offset 10.
  while (at < bytes.size()) {
    std::size_t blank = bytes.find(' ', at);
    std::size_t newline = bytes.find('\n', blank);
    std::string key = bytes.substr(at, blank - at);
    std::size_t length = std::stoul(bytes.substr(blank + 1, newline - blank - 1));
    std::string item = bytes.substr(newline + 1, length);
    at = newline + 1 + length + 1;
    if (key == "fds") {
      result.fds = item;
    } else if (key == "arg") {
      result.args.push_back(item);
    } else if (key == "file") {
      // File contents are keyed by the index of the argument just recorded, so the "@" argument at
      // argv[1] gets key 1.
      result.files[result.args.size() - 1] = item;
    } else if (key == "nofile") {
      result.files[result.args.size() - 1] = std::nullopt;
    }
  }
  return result;
}

}  // namespace ovix_test
