// The tool under faults: gone or not executable after it was found, and
// ended by a signal. The temporary response file goes in every case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fault_harness.h"

namespace ovix_test {
namespace {

// A response file that is a FIFO holds the program after the lookup, until
// the test has taken the tool away. The FIFO itself cannot be measured, so
// it stays an argument; the other response file makes a temporary file.
TEST(ToolFaultTest, AToolTakenAwayAfterTheLookupIsReported) {
  if (under_valgrind())
    GTEST_SKIP() << "valgrind cannot go on after a failed start of the tool in the spawned child";
  struct change {
    const char *name;
    int (*apply)(const char *path);
  };
  const change changes[] = {
      {"removed", [](const char *path) { return unlink(path); }},
      {"made non-executable", [](const char *path) { return chmod(path, 0644); }},
      {"replaced by a directory",
       [](const char *path) { return unlink(path) == 0 ? mkdir(path, 0755) : -1; }},
  };
  for (const change &c : changes) {
    SCOPED_TRACE(c.name);
    installation tree;
    fault_options options;
    options.argv = {tree.standard(built_ar), "t", "@fifo", "@objs"};
    options.env = default_env(tree);
    const std::string fifo = tree.scratch_dir + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(tree.scratch_dir + "objs", "a.o");
    started_program started = start_program(tree, options.argv[0], options);
    ASSERT_TRUE(wait_until_held_in_open(started.pid)) << "the program never waited on the FIFO";
    const std::string tool = tree.tool_dir + "ar";
    ASSERT_EQ(c.apply(tool.c_str()), 0);
    const int writer = open_when_read(fifo, started.pid);
    ASSERT_GE(writer, 0);
    close(writer);
    run_result result = finish_program(&started);
    EXPECT_EQ(result.err, "Error running " + tool + ": posix_spawnp\n");
    EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
    EXPECT_FALSE(take_recording(tree).ran);
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

TEST(ToolFaultTest, ASignalEndingTheToolIsReportedAndTheFileRemoved) {
  struct signal_case {
    int number;
    bool core_allowed;
  };
  const signal_case cases[] = {{SIGKILL, true}, {SIGTERM, true},  {SIGSEGV, false},
                               {SIGSEGV, true}, {SIGABRT, false}, {SIGABRT, true},
                               {SIGINT, false}, {SIGBUS, true},   {SIGPIPE, false}};
  for (const signal_case &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.number)) + (c.core_allowed ? ", core allowed" : ""));
    installation tree;
    fault_options options;
    options.argv = {tree.standard(built_nm), "@objs"};
    options.env = default_env(tree);
    options.env.push_back("OVIX_RECORD_SIGNAL=" + std::to_string(c.number));
    if (!c.core_allowed) options.env.push_back("OVIX_RECORD_NO_CORE=1");
    options.core_limit = c.core_allowed ? RLIM_INFINITY : 0;
    write_file(tree.scratch_dir + "objs", "x.o");
    run_result result = run_faulty(tree, options.argv[0], options);
    EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
    EXPECT_TRUE(take_recording(tree).ran);
    const std::string head = tree.tool_dir + "nm terminated with signal " +
                             std::to_string(c.number) + " [" + strsignal(c.number) + "]";
    const std::vector<std::string> files = entries_of(tree.scratch_dir);
    const bool core_file = files.size() > 1;
    if (core_file || result.err == head + ", core dumped\n") {
      // Only the signals whose default is a core file may leave one.
      EXPECT_TRUE(c.core_allowed && c.number != SIGKILL && c.number != SIGTERM &&
                  c.number != SIGINT && c.number != SIGPIPE);
      EXPECT_EQ(result.err, head + ", core dumped\n");
    } else {
      EXPECT_EQ(result.err, head + "\n");
    }
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ovix_test
