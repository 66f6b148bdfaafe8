// Security properties: the temporary response file is new and private, no
// descriptor of the programs' own reaches the tool, no shell is involved,
// the environment passes unchanged, and nothing is opened or changed but
// the response files and the temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_harness.h"

namespace ovix_test {
namespace {

// A tree whose tool is the probe. Returns the program's path.
std::string probe_tree(installation *tree, const built_program &program) {
  tree->put_plugin(tree->internal_dir);
  const std::string tool = tree->tool_dir + program.tool_name;
  write_file(tool, read_file(probe_tool_path));
  chmod(tool.c_str(), 0755);
  return tree->install_program(program);
}

// The lines of a log.
std::vector<std::string> trace_lines(const std::string &log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The path of strace, or "" when it is missing or the test runs under
// valgrind (which does not follow into it).
std::string usable_strace() {
  if (under_valgrind()) return "";
  return find_on_path("strace");
}

TEST(SecurityTest, TheTemporaryFileIsNewPrivateAndOnlyOurs) {
  installation tree;
  const std::string program = probe_tree(&tree, built_ar);
  write_file(tree.scratch_dir + "objs", "a.o b.o");
  fault_options options;
  options.argv = {program, "rcs", "@objs"};
  options.env = default_env(tree);
  const std::string probe_file = tree.root + "/probe";
  options.env.push_back("OVIX_PROBE_FILE=" + probe_file);
  // Even a process that lets everyone read and write what it makes.
  options.umask = 0;
  run_result result = run_faulty(tree, program, options);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
  probe_record record = take_probe(probe_file);
  ASSERT_TRUE(record.ran);
  ASSERT_EQ(record.stats.size(), 1u);
  // A regular file with mode 0600, one link, owned by the caller, not empty.
  std::istringstream stat_text(record.stats[0]);
  std::string mode, links, owner, size;
  stat_text >> mode >> links >> owner >> size;
  EXPECT_EQ(mode, "100600");
  EXPECT_EQ(links, "1");
  EXPECT_EQ(owner, std::to_string(geteuid()));
  EXPECT_NE(size, "0");
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

// The file is made by an exclusive creation, which the system refuses for
// any existing name, a symbolic link (even a dangling one) included; the
// trace shows the call and what it was given.
TEST(SecurityTest, TheTemporaryFileIsCreatedExclusively) {
  const std::string strace = usable_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (or the test runs under valgrind)";
  installation tree;
  const std::string program = tree.standard(built_nm);
  write_file(tree.scratch_dir + "objs", "a.o");
  const std::string log = tree.root + "/trace";
  fault_options options;
  options.argv = {program, "@objs"};
  options.env = default_env(tree);
  options.prefix = {strace, "-qq", "-o", log, "-e", "trace=open,openat,creat,unlink,unlinkat"};
  run_result result = run_faulty(tree, program, options);
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  const std::regex create("openat\\(AT_FDCWD, \"" + tree.tmp_dir +
                          "/(cc[A-Za-z0-9]{6})\", O_RDWR\\|O_CREAT\\|O_EXCL(\\|[A-Z_]+)*, 0600\\) "
                          "= [0-9]+");
  std::string created;
  int creations = 0;
  for (const std::string &line : trace_lines(read_file(log))) {
    std::smatch match;
    if (std::regex_match(line, match, create)) {
      created = match[1];
      ++creations;
    }
  }
  EXPECT_EQ(creations, 1) << read_file(log);
  EXPECT_NE(created, "");
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

// Between its creation and its opening for the hand-over, the file is
// replaced by a symbolic link to another file (as a process that may change
// the temporary directory could do): the link is not followed.
TEST(SecurityTest, ALinkPlantedUnderTheTemporaryNameIsNotFollowed) {
  if (programs_sanitized() || under_valgrind())
    GTEST_SKIP() << "the planting is preloaded, which a sanitizer or valgrind does not allow";
  installation tree;
  const std::string victim = tree.root + "/victim";
  write_file(victim, "precious\n");
  fault_options options;
  options.argv = {tree.standard(built_nm), "@objs"};
  options.env = default_env(tree);
  options.env.push_back(std::string("LD_PRELOAD=") + fault_inject_path);
  options.env.push_back("OVIX_FAULT_OPEN_PREFIX=" + tree.tmp_dir + "/cc");
  options.env.push_back("OVIX_FAULT_LINK_TO=" + victim);
  write_file(tree.scratch_dir + "objs", "a.o");
  run_result result = run_faulty(tree, options.argv[0], options);
  const std::string head = "Cannot open temporary file " + tree.tmp_dir + "/cc";
  EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
  EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
  EXPECT_FALSE(take_recording(tree).ran);
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

TEST(SecurityTest, OnlyTheDescriptorsItWasGivenReachTheTool) {
  installation tree;
  const std::string program = tree.standard(built_ar);
  write_file(tree.scratch_dir + "objs", "a.o @more @missing");
  write_file(tree.scratch_dir + "more", "b.o");
  // Given to the program: one plain descriptor and one marked close-on-exec.
  const int inherited = open("/dev/null", O_RDONLY);
  const int private_one = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(inherited, 3);
  ASSERT_GE(private_one, 3);
  for (bool extra : {false, true}) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"rcs", "lib.a", "x.o"}, std::vector<std::string>{"@objs"}}) {
      SCOPED_TRACE(args.back() + (extra ? " with descriptors given" : ""));
      fault_options options;
      options.argv = {program};
      options.argv.insert(options.argv.end(), args.begin(), args.end());
      options.env = default_env(tree);
      if (extra) options.inherit = {inherited};
      run_result result = run_faulty(tree, program, options);
      EXPECT_TRUE(result.exited_with(0)) << result.err;
      recording record = take_recording(tree);
      ASSERT_TRUE(record.ran);
      // Inheritance is the rule: what the program was given passes on, and
      // nothing it opened itself (response files, the temporary file).
      EXPECT_EQ(record.fds, extra ? "0 1 2 " + std::to_string(inherited) : "0 1 2");
    }
  }
  close(inherited);
  close(private_one);
}

TEST(SecurityTest, NoShellIsInvolved) {
  const std::vector<std::string> hostile = {"$(touch pwned-1)",
                                            "`touch pwned-2`",
                                            "; touch pwned-3",
                                            "| touch pwned-4",
                                            "&& touch pwned-5",
                                            "> pwned-6",
                                            "*",
                                            "?",
                                            "~",
                                            "$HOME",
                                            "${PATH}",
                                            "'",
                                            "\"",
                                            "\\",
                                            "#x",
                                            "a b",
                                            "\n",
                                            "!!",
                                            "%s%n",
                                            "-B"};
  installation tree;
  // A prefix named like a command substitution holds the plug-in and tool.
  const std::string odd = tree.root + "/$(touch pwned-7);`touch pwned-8`";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  tree.put_plugin(odd + "/");
  tree.put_tool(odd + "/", "nm");
  const std::string program = tree.install_program(built_nm);
  write_file(tree.scratch_dir + "hostile", response_text(hostile));
  for (bool through_file : {false, true}) {
    SCOPED_TRACE(through_file ? "through a response file" : "on the command line");
    fault_options options;
    options.argv = {program, "-B", odd};
    if (through_file) {
      options.argv.push_back("@hostile");
    } else {
      options.argv.insert(options.argv.end(), hostile.begin(), hostile.end());
    }
    options.env = default_env(tree);
    run_result result = run_faulty(tree, program, options);
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    recording record = take_recording(tree);
    ASSERT_TRUE(record.ran);
    std::vector<std::string> expected = {odd + "/nm", "--plugin", odd + "/libquelm.so"};
    expected.insert(expected.end(), hostile.begin(), hostile.end());
    if (through_file) {
      ASSERT_EQ(record.args.size(), 2u);
      ASSERT_TRUE(record.files[1].has_value());
      std::vector<std::string> back = split_arguments(*record.files[1]);
      back.insert(back.begin(), record.args[0]);
      EXPECT_EQ(back, expected);
    } else {
      EXPECT_EQ(record.args, expected);
    }
  }
  // A shell would have made files named pwned-<n> in the working directory.
  for (const std::string &name : entries_of(tree.scratch_dir))
    EXPECT_NE(name.rfind("pwned", 0), 0u) << name;
}

// A tool file the system cannot start (text without "#!") is not handed to
// a shell either: the start fails.
TEST(SecurityTest, AToolTheSystemCannotStartIsNotGivenToAShell) {
  if (under_valgrind())
    GTEST_SKIP() << "valgrind cannot go on after a failed start of the tool in the spawned child";
  installation tree;
  const std::string program = tree.install_program(built_ranlib);
  tree.put_plugin(tree.internal_dir);
  const std::string tool = tree.tool_dir + "ranlib";
  write_file(tool, "touch pwned\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  fault_options options;
  options.argv = {program, "lib.a"};
  options.env = default_env(tree);
  run_result result = run_faulty(tree, program, options);
  EXPECT_EQ(result.err, "Error running " + tool + ": posix_spawnp\n");
  EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
  EXPECT_EQ(entries_of(tree.scratch_dir), std::vector<std::string>{});
}

TEST(SecurityTest, OnlyTheProgramAndTheToolAreStarted) {
  const std::string strace = usable_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (or the test runs under valgrind)";
  installation tree;
  const std::string program = tree.standard(built_ar);
  write_file(tree.scratch_dir + "objs", "'$(touch pwned)' `x` ';'");
  const std::string log = tree.root + "/trace";
  fault_options options;
  options.argv = {program, "rcs", "lib.a", "@objs", "|", "sh"};
  options.env = default_env(tree);
  options.prefix = {strace, "-f", "-qq", "-o", log, "-e", "trace=execve,execveat"};
  run_result result = run_faulty(tree, program, options);
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  std::vector<std::string> started;
  const std::regex exec_line("(?:[0-9]+ +)?execve(?:at)?\\((?:AT_FDCWD, )?\"([^\"]*)\".*");
  for (const std::string &line : trace_lines(read_file(log))) {
    std::smatch match;
    if (std::regex_match(line, match, exec_line)) started.push_back(match[1]);
  }
  EXPECT_EQ(started, (std::vector<std::string>{program, tree.tool_dir + "ar"})) << read_file(log);
}

TEST(SecurityTest, TheEnvironmentReachesTheToolUnchanged) {
  installation tree;
  const std::string program = probe_tree(&tree, built_nm);
  write_file(tree.scratch_dir + "objs", "a.o");
  const std::string probe_file = tree.root + "/probe";
  std::vector<std::string> env = default_env(tree);
  env.insert(env.end(), {"OVIX_PROBE_FILE=" + probe_file, "EMPTY=", "NO_EQUALS_SIGN", "TWICE=1",
                         "TWICE=2", "BLANKS= a  b ", "NEWLINE=a\nb", "BYTES=\x01\x7f\x80\xff",
                         "=no name", "TMP=/nonexistent",
                         "TEMP=", "OVIX_EXEC_PREFIX=" + tree.bin_dir, "LD_LIBRARY_PATH=", "IFS=;",
                         "SHELL=/nonexistent/sh", "LONG=" + std::string(100000, 'v')});
  for (bool through_file : {false, true}) {
    SCOPED_TRACE(through_file ? "through a response file" : "on the command line");
    fault_options options;
    options.argv = {program, through_file ? "@objs" : "x.o"};
    options.env = env;
    run_result result = run_faulty(tree, program, options);
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    probe_record record = take_probe(probe_file);
    ASSERT_TRUE(record.ran);
    if (under_valgrind()) {
      // Valgrind leaves these behind for the programs it does not follow.
      std::erase_if(record.env, [](const std::string &entry) {
        return entry == "LD_PRELOAD=" || entry.rfind("VALGRIND_LIB=", 0) == 0;
      });
    }
    EXPECT_EQ(record.env, env);
  }
}

// Under strace, every file the program opens or changes is one of: the
// loader's own (its cache and the shared libraries), the response files it
// was given, and the temporary file, which it also removes. Lookup and
// relocation only ask about files (stat, access, readlink).
TEST(SecurityTest, NothingIsReadButResponseFilesAndNothingWrittenButTheTemporaryFile) {
  const std::string strace = usable_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (or the test runs under valgrind)";
  installation tree;
  const std::string program = tree.standard(built_ar);
  write_file(tree.scratch_dir + "objs", "a.o @more @missing");
  write_file(tree.scratch_dir + "more", "b.o");
  ASSERT_EQ(mkfifo((tree.scratch_dir + "fifo").c_str(), 0600), 0);
  const std::string log = tree.root + "/trace";
  fault_options options;
  options.argv = {program, "rcs", "lib.a", "@objs", "@fifo"};
  options.env = default_env(tree);
  options.prefix = {strace,
                    "-qq",
                    "-o",
                    log,
                    "-e",
                    "trace=open,openat,openat2,creat,truncate,ftruncate,unlink,unlinkat,rename,"
                    "renameat,renameat2,link,linkat,symlink,symlinkat,mkdir,mkdirat,rmdir,"
                    "mknod,mknodat,chmod,fchmod,fchmodat,chown,fchown,lchown,fchownat,utimensat"};
  started_program started = start_program(tree, program, options);
  const int writer = open_when_read(tree.scratch_dir + "fifo", started.pid);
  ASSERT_GE(writer, 0);
  close(writer);
  run_result result = finish_program(&started);
  EXPECT_TRUE(result.exited_with(0)) << result.err;

  const std::regex call("([a-z0-9_]+)\\((.*)\\) += (-?[0-9]+).*");
  const std::regex loader_file(
      "\"(/etc/ld\\.so\\.cache|/[^\"]*\\.so[.0-9]*)\", O_RDONLY\\|O_CLOEXEC");
  const std::regex sanitizer_file("\"/proc/[^\"]*\", O_RDONLY(\\|[A-Z_]+)*");
  const std::regex response_file("\"(objs|more|fifo)\", O_RDONLY");
  const std::regex temporary_file("\"" + tree.tmp_dir + "/cc[A-Za-z0-9]{6}\"(, .*)?");
  std::set<std::string> opened_for_reading;
  int temporary_calls = 0;
  for (const std::string &line : trace_lines(read_file(log))) {
    std::smatch match;
    if (!std::regex_match(line, match, call)) continue;
    const std::string name = match[1];
    std::string args = match[2];
    if (args.rfind("AT_FDCWD, ", 0) == 0) args = args.substr(10);
    std::smatch file;
    if ((name == "open" || name == "openat") && std::regex_search(args, file, response_file)) {
      opened_for_reading.insert(file[1]);
    } else if ((name == "open" || name == "openat") &&
               (std::regex_search(args, loader_file) ||
                (programs_sanitized() && std::regex_match(args, sanitizer_file)))) {
      continue;
    } else if (std::regex_match(args, temporary_file)) {
      ++temporary_calls;  // made, opened for writing, removed
    } else {
      ADD_FAILURE() << "unexpected: " << line;
    }
  }
  EXPECT_EQ(opened_for_reading, (std::set<std::string>{"objs", "more", "fifo"}));
  EXPECT_EQ(temporary_calls, 3) << read_file(log);
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovix_test
