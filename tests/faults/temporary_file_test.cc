// The temporary response file under faults: it cannot be opened, written or
// closed, or no directory will take it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_harness.h"

namespace ovix_test {
namespace {

// The message names the file: <directory>/cc and six characters.
void expect_named_failure(const run_result &result, const std::string &verb,
                          const std::string &dir) {
  // Matches a message of the form "<verb> temporary file <dir>/cc" followed by exactly six
  // characters and a newline, which is why the size is head plus 7.
  const std::string head = verb + " temporary file " + dir + "/cc";
  EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
  EXPECT_EQ(result.err.size(), head.size() + 7) << result.err;
  EXPECT_EQ(result.err.back(), '\n');
  EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
}

// Every case runs with a file-size limit of 0, so no byte of the temporary file can land on disk.
TEST(TemporaryFileTest, AFileThatCannotBeWrittenIsReportedAndRemoved) {
  // A file-size limit of 0 with SIGXFSZ ignored: a list too long for the
  // stream's buffer fails while it is written, a short one at the close.
  struct limit_case {
    std::size_t length;
    const char *verb;
  };
  // 200000 bytes of 'o' is far beyond any stdio buffer, so the write itself fails; 10 bytes stay
  // buffered until the close flushes them.
  for (const limit_case &c :
       {limit_case{200000, "Cannot write to"}, limit_case{10, "Cannot close"}}) {
    SCOPED_TRACE(c.verb);
    installation tree;
    fault_options options;
    options.argv = {tree.standard(built_nm), "@objs"};
    options.env = default_env(tree);
    options.file_size_limit = 0;
    write_file(tree.scratch_dir + "objs", std::string(c.length, 'o'));
    run_result result = run_faulty(tree, options.argv[0], options);
    expect_named_failure(result, c.verb, tree.tmp_dir);
    // The failure comes before the tool starts, so nothing is recorded.
    EXPECT_FALSE(take_recording(tree).ran);
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

TEST(TemporaryFileTest, AFullFileSystemIsReportedAndTheFileRemoved) {
  // The tmpfs mounts need a private mount namespace, entered once before the loop so both cases
  // mount inside it and nothing leaks to the host.
  if (!mount_namespaces_work())
    GTEST_SKIP() << "no mount namespace can be made here (not root, not allowed)";
  ASSERT_TRUE(enter_private_mounts());
  struct full_case {
    std::size_t length;
    bool filled;  // the file system already holds a file that takes all room
    const char *verb;
  };
  const full_case cases[] = {{200000, false, "Cannot write to"}, {10, true, "Cannot close"}};
  for (const full_case &c : cases) {
    SCOPED_TRACE(c.verb);
    installation tree;
    const std::string small = tree.root + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // A 16k tmpfs: a 200000-byte list cannot fit at all, and in the filled case even a 10-byte
    // list has no room left when it is flushed at the close.
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k"), 0);
    if (c.filled) {
      std::FILE *filler = std::fopen((small + "/filler").c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::string block(4096, 'f');
      // Writes 4096-byte blocks until one comes back short, which means the file system is full.
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
      }
      std::fclose(filler);
    }
    fault_options options;
    options.argv = {tree.standard(built_ranlib), "@objs"};
    options.env = default_env(tree);
    // Replaces the entry at index 1 of the default environment so the temporary directory is the
    // small tmpfs.
    options.env[1] = "TMPDIR=" + small;
    write_file(tree.scratch_dir + "objs", std::string(c.length, 'o'));
    run_result result = run_faulty(tree, options.argv[0], options);
    expect_named_failure(result, c.verb, small);
    EXPECT_FALSE(take_recording(tree).ran);
    // Only the filler may remain; the failed temporary file must have been removed.
    EXPECT_EQ(entries_of(small),
              c.filled ? std::vector<std::string>{"filler"} : std::vector<std::string>{});
    // Each case has its own tree and its own mount, so it is unmounted before the next case.
    EXPECT_EQ(umount(small.c_str()), 0);
  }
}

TEST(TemporaryFileTest, AFileThatCannotBeOpenedIsReportedAndRemoved) {
  if (programs_sanitized() || under_valgrind())
    GTEST_SKIP() << "the failing open is preloaded, which a sanitizer or valgrind does not allow";
  installation tree;
  fault_options options;
  options.argv = {tree.standard(built_ar), "rcs", "@objs"};
  options.env = default_env(tree);
  options.env.push_back(std::string("LD_PRELOAD=") + fault_inject_path);
  // With the preload, an open of any path starting with <tmp>/cc fails, which hits the temporary
  // file and nothing else.
  options.env.push_back("OVIX_FAULT_OPEN_PREFIX=" + tree.tmp_dir + "/cc");
  write_file(tree.scratch_dir + "objs", "a.o");
  run_result result = run_faulty(tree, options.argv[0], options);
  expect_named_failure(result, "Cannot open", tree.tmp_dir);
  EXPECT_FALSE(take_recording(tree).ran);
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

// With TMPDIR, TMP and TEMP unusable and /tmp and /var/tmp read-only, the
// file goes into the working directory; when that is read-only too, the
// program says so and aborts, as a temporary file that cannot be made does.
TEST(TemporaryFileTest, WithoutATemporaryDirectoryTheWorkingDirectoryServes) {
  if (under_valgrind()) GTEST_SKIP() << "valgrind itself needs a temporary directory";
  if (!mount_namespaces_work())
    GTEST_SKIP() << "no mount namespace can be made here (not root, not allowed)";
  for (bool writable_cwd : {true, false}) {
    SCOPED_TRACE(writable_cwd ? "writable working directory" : "read-only working directory");
    installation tree;
    const std::string record_dir = tree.root + "/record-dir";
    ASSERT_EQ(mkdir(record_dir.c_str(), 0755), 0);
    tree.record_file = record_dir + "/record";
    write_file(tree.root + "/a-file", "");
    fault_options options;
    options.argv = {tree.standard(built_nm), "@objs"};
    // Each candidate is unusable in its own way: a missing directory, a regular file and an empty
    // value.
    options.env = {"PATH=" + tree.path_dir,
                   "TMPDIR=" + tree.root + "/missing",
                   "TMP=" + tree.root + "/a-file",
                   "TEMP=",
                   "OVIX_RECORD_FILE=" + tree.record_file,
                   "ASAN_OPTIONS=detect_leaks=0"};
    options.read_only_dirs = {"/tmp", "/var/tmp"};
    // The record directory stays writable so the tool can leave its recording; the working
    // directory is writable only in the first case.
    options.writable_dirs = {record_dir};
    if (writable_cwd) options.writable_dirs.push_back(tree.scratch_dir);
    write_file(tree.scratch_dir + "objs", "a.o 'b c.o'");
    run_result result = run_faulty(tree, options.argv[0], options);
    // This exit status marks a failure of the harness's mount setup, not a result of the program.
    ASSERT_FALSE(result.exited_with(mount_setup_failed)) << "the mounts could not be made";
    recording record = take_recording(tree);
    if (writable_cwd) {
      EXPECT_TRUE(result.exited_with(0)) << result.err;
      ASSERT_TRUE(record.ran);
      ASSERT_EQ(record.args.size(), 2u);
      // "@./cc" is 5 characters, plus six random ones gives 11.
      EXPECT_EQ(record.args[1].rfind("@./cc", 0), 0u) << record.args[1];
      EXPECT_EQ(record.args[1].size(), 11u) << record.args[1];
      // One argument per line, with the space inside the quoted 'b c.o' escaped by a backslash.
      EXPECT_EQ(record.files[1], "--plugin\n" + tree.internal_dir + "libquelm.so\na.o\nb\\ c.o\n");
    } else {
      ASSERT_TRUE(WIFSIGNALED(result.status)) << describe_status(result.status);
      EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
      // The failed creation ends in abort, so the status shows SIGABRT and not an exit code.
      EXPECT_EQ(result.err, "Cannot create temporary file in ./: Read-only file system\n");
      EXPECT_FALSE(record.ran);
    }
    // Either way only objs remains in the working directory: the temporary file was removed or was
    // never made.
    EXPECT_EQ(entries_of(tree.scratch_dir), std::vector<std::string>{"objs"});
  }
}

}  // namespace
}  // namespace ovix_test
