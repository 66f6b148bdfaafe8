// Hostile and odd input: response files of every kind and count, arguments
// of every byte and of great length, -B prefixes with ':' and blanks, and no
// argument vector at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_harness.h"
#include "ovix_config.h"

namespace ovix_test {
namespace {

// Builds the arguments the tool is expected to receive: "--plugin" and the plug-in's installed
// path in front of the caller's own.
std::vector<std::string> with_plugin(const installation &tree, std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugin", tree.internal_dir + ovix::plugin_file_name});
  return args;
}

// What reached the tool after the plug-in: the arguments themselves, or
// those of the temporary response file when it got one.
std::vector<std::string> tool_arguments(const installation &tree, const recording &record) {
  // A run whose only argument is "@" followed by a path under the tree's temp dir starting with
  // "cc" went through a response file. The recorded contents of that argument are split back into
  // arguments.
  if (record.args.size() == 2 && record.args[1].rfind("@" + tree.tmp_dir + "/cc", 0) == 0) {
    const auto file = record.files.find(1);
    // A lone explanatory element can never equal the expected arguments, so the comparison fails
    // and shows why.
    if (file == record.files.end() || !file->second) return {"(the temporary file was gone)"};
    return split_arguments(*file->second);
  }
  // Otherwise argv[0] is skipped; an empty record stays empty instead of stepping past its end.
  return std::vector<std::string>(record.args.begin() + (record.args.empty() ? 0 : 1),
                                  record.args.end());
}

fault_options plain_run(const installation &tree, const std::string &program,
                        std::vector<std::string> args) {
  fault_options options;
  // The program path is argv[0], which is also the prefix these tests expect on every error
  // message.
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = default_env(tree);
  return options;
}

TEST(BadInputTest, ResponseFilesThatEndTheRun) {
  struct fatal_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    const char *message;
  };
  // Each case stops expansion. Either a directory is named with @, directly or from inside another
  // file, or files include each other until the count of @-files runs past the limit.
  const fatal_case cases[] = {
      {"a directory after an expanded file",
       {{"objs", "a.o"}},
       {"@objs", "@dir"},
       ": error: @-file refers to a directory\n"},
      {"a file naming a directory",
       {{"objs", "a.o @dir"}},
       {"@objs"},
       ": error: @-file refers to a directory\n"},
      {"a file including itself",
       {{"self", "x.o @self"}},
       {"@self"},
       ": error: too many @-files encountered\n"},
      {"files including each other",
       {{"a", "@b"}, {"b", "1.o @a"}},
       {"0.o", "@a"},
       ": error: too many @-files encountered\n"},
  };
  for (const fatal_case &c : cases) {
    SCOPED_TRACE(c.name);
    installation tree;
    // This is the directory that every @dir in the cases names.
    ASSERT_EQ(mkdir((tree.scratch_dir + "dir").c_str(), 0755), 0);
    for (const auto &[name, text] : c.files) write_file(tree.scratch_dir + name, text);
    fault_options options = plain_run(tree, tree.standard(built_nm), c.args);
    run_result result = run_faulty(tree, options.argv[0], options);
    // A fatal expansion must print its message, exit with 1, stop before the tool runs and leave
    // no temporary file behind.
    EXPECT_EQ(result.err, options.argv[0] + c.message);
    EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
    EXPECT_FALSE(take_recording(tree).ran);
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

TEST(BadInputTest, ResponseFilesThatCannotBeReadStayArguments) {
  installation tree;
  const std::string program = tree.standard(built_nm);
  // Unreadable: as root only another user is refused, so the run drops to
  // "nobody", for which the tree is opened up.
  const bool as_nobody = geteuid() == 0;
  const std::string record_dir = tree.root + "/record-dir";
  ASSERT_EQ(mkdir(record_dir.c_str(), 0777), 0);
  // chmod follows mkdir because the umask may have removed bits from the 0777 given at creation.
  ASSERT_EQ(chmod(record_dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
  // Mode 01777 adds the sticky bit to full access, so a run as nobody can still create its
  // temporary files there.
  ASSERT_EQ(chmod(tree.tmp_dir.c_str(), 01777), 0);
  tree.record_file = record_dir + "/record";
  write_file(tree.scratch_dir + "secret", "hidden.o");
  // Mode 0 refuses reading to every user but root, hence the switch to nobody when running as
  // root.
  ASSERT_EQ(chmod((tree.scratch_dir + "secret").c_str(), 0), 0);
  ASSERT_EQ(mkfifo((tree.scratch_dir + "fifo").c_str(), 0666), 0);

  // Four @-arguments that cannot be expanded: an unreadable file, a FIFO, a missing file and a
  // bare "@". Each must reach the tool unchanged and without error.
  for (const char *arg : {"@secret", "@fifo", "@missing", "@"}) {
    SCOPED_TRACE(arg);
    fault_options options = plain_run(tree, program, {"x.o", arg});
    // The recording is pointed into record_dir, which a run as nobody can write to.
    options.env[2] = "OVIX_RECORD_FILE=" + tree.record_file;
    options.as_nobody = as_nobody;
    started_program started = start_program(tree, program, options);
    if (std::string(arg) == "@fifo") {
      // The FIFO is opened, but it cannot be measured, so it stays. Its name
      // goes before the recording tool would open it too.
      const int writer = open_when_read(tree.scratch_dir + "fifo", started.pid);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(unlink((tree.scratch_dir + "fifo").c_str()), 0);
      close(writer);
    }
    run_result result = finish_program(&started);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
    recording record = take_recording(tree);
    ASSERT_TRUE(record.ran);
    // The @-argument arrives as it was given, after the plug-in option.
    EXPECT_EQ(tool_arguments(tree, record), with_plugin(tree, {"x.o", arg}));
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

TEST(BadInputTest, EmptyAndEnormousResponseFilesGoThroughWhole) {
  // 100 MB in 100,000 arguments of 1,000 bytes each.
  std::string enormous;
  std::vector<std::string> enormous_args;
  for (int i = 0; i < 100000; ++i) {
    std::string arg(999, static_cast<char>('a' + i % 26));
    arg += std::to_string(i % 10);
    enormous += arg + "\n";
    enormous_args.push_back(arg);
  }
  struct size_case {
    const char *name;
    const std::string *text;
    std::vector<std::string> args;
  };
  const std::string empty;
  // The empty file sits between two plain arguments; the 100 MB file is the only argument.
  const size_case cases[] = {{"empty", &empty, {"before", "after"}}, {"100 MB", &enormous, {}}};
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.name);
    installation tree;
    write_file(tree.scratch_dir + "objs", *c.text);
    fault_options options = plain_run(tree, tree.standard(built_ranlib), {"@objs"});
    if (!c.args.empty()) options.argv = {options.argv[0], "before", "@objs", "after"};
    run_result result = run_faulty(tree, options.argv[0], options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
    recording record = take_recording(tree);
    ASSERT_TRUE(record.ran);
    // The recorded run has two arguments, the program and one @-file, so both cases pass through a
    // response file.
    ASSERT_EQ(record.args.size(), 2u);
    ASSERT_TRUE(record.files[1].has_value());
    // The written response file begins with two lines, "--plugin" and the plug-in's path.
    const std::string plugin_lines = "--plugin\n" + tree.internal_dir + "libquelm.so\n";
    // The 100 MB text must come back byte for byte. EXPECT_TRUE rather than EXPECT_EQ keeps a
    // mismatch from printing it.
    if (c.args.empty()) {
      // Plain arguments are written as they were read, one per line.
      EXPECT_TRUE(*record.files[1] == plugin_lines + *c.text) << "the 100 MB came back changed";
    } else {
      // The empty file contributes nothing between the two plain arguments.
      EXPECT_EQ(*record.files[1], plugin_lines + "before\nafter\n");
    }
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

// Each count runs once with existing files, which are expanded, and once with missing ones, which
// stay as arguments. Both kinds count toward the limit, so 2000 fails either way.
TEST(BadInputTest, NineteenHundredNinetyNineResponseFilesButNotTwoThousand) {
  for (bool existing : {true, false}) {
    for (int count : {1999, 2000}) {
      SCOPED_TRACE(std::to_string(count) + (existing ? " files" : " missing files"));
      installation tree;
      std::vector<std::string> args, expected;
      for (int i = 0; i < count; ++i) {
        const std::string name = std::to_string(i) + ".rsp";
        if (existing) write_file(tree.scratch_dir + name, name + ".o");
        args.push_back("@" + name);
        // An existing "n.rsp" holds "n.rsp.o", which takes the place of its @-argument.
        expected.push_back(existing ? name + ".o" : "@" + name);
      }
      fault_options options = plain_run(tree, tree.standard(built_nm), args);
      run_result result = run_faulty(tree, options.argv[0], options);
      recording record = take_recording(tree);
      if (count == 1999) {
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
        ASSERT_TRUE(record.ran);
        EXPECT_EQ(tool_arguments(tree, record), with_plugin(tree, expected));
        // Every response file was closed again.
        EXPECT_EQ(record.fds, "0 1 2");
      } else {
        EXPECT_EQ(result.err, options.argv[0] + ": error: too many @-files encountered\n");
        EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
        EXPECT_FALSE(record.ran);
      }
      EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
    }
  }
}

TEST(BadInputTest, EveryByteValueAndLongArgumentsArriveUnchanged) {
  std::string every_byte;
  std::vector<std::string> single_bytes;
  // Byte 0 is left out because an argument ends at its NUL.
  for (int c = 1; c < 256; ++c) {
    every_byte += static_cast<char>(c);
    single_bytes.emplace_back(1, static_cast<char>(c));
  }
  std::vector<std::string> bytes_args = single_bytes;
  bytes_args.push_back(every_byte);
  // The trailing empty argument checks that an empty string is kept and not dropped.
  bytes_args.push_back("");
  // The longest argument a command line can carry (the system's limit for
  // one argument is 128 KiB with its NUL), and 1 MB, which only a response
  // file can carry.
  std::string longest;
  // 131071 bytes plus the NUL make 131072, exactly 128 KiB.
  for (std::size_t i = 0; longest.size() < 131071; ++i) longest += every_byte[i % 255];
  std::string megabyte;
  // Stepping by 7 through the 255 bytes mixes their order. Since 7 and 255 share no factor, every
  // byte still appears.
  for (std::size_t i = 0; megabyte.size() < 1000000; ++i) megabyte += every_byte[(i * 7) % 255];

  struct byte_case {
    const char *name;
    std::vector<std::string> args;
    bool through_file;
  };
  const byte_case cases[] = {{"every byte, on the command line", bytes_args, false},
                             {"every byte, through a response file", bytes_args, true},
                             {"128 KiB, on the command line", {longest}, false},
                             {"1 MB, through a response file", {megabyte, longest}, true}};
  for (const byte_case &c : cases) {
    SCOPED_TRACE(c.name);
    installation tree;
    fault_options options = plain_run(tree, tree.standard(built_nm), c.args);
    if (c.through_file) {
      // The response-file cases write all their arguments into one @-file and pass only "@args".
      write_file(tree.scratch_dir + "args", response_text(c.args));
      options.argv = {options.argv[0], "@args"};
    }
    run_result result = run_faulty(tree, options.argv[0], options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
    recording record = take_recording(tree);
    ASSERT_TRUE(record.ran);
    // EXPECT_TRUE keeps a mismatch from printing megabytes of arguments.
    EXPECT_TRUE(tool_arguments(tree, record) == with_plugin(tree, c.args))
        << "the arguments came back changed";
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

TEST(BadInputTest, PrefixesWithColonsAndBlanksAreTakenWhole) {
  installation tree;
  const std::string program = tree.standard(built_ar);
  // Split at ':', this prefix would give "<root>/odd " and " dir/" instead.
  const std::string odd = tree.root + "/odd :dir: with blanks";
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  tree.put_plugin(odd + "/");
  tree.put_tool(odd + "/", "ar");
  const std::vector<std::vector<std::string>> forms = {
      {"-B", odd}, {"-B" + odd}, {"-B", odd + "/"}, {"t", "-B" + odd + "/"}};
  for (const std::vector<std::string> &b_args : forms) {
    SCOPED_TRACE(b_args.back());
    fault_options options = plain_run(tree, program, b_args);
    options.argv.push_back("x.o");
    run_result result = run_faulty(tree, program, options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
    recording record = take_recording(tree);
    // The first argument left after -B reaches the tool with a '-' in front: "t" becomes "-t", and
    // otherwise the appended "x.o" becomes "-x.o".
    const std::vector<std::string> expected = {odd + "/ar", "--plugin", odd + "/libquelm.so",
                                               b_args[0] == "t" ? "-t" : "-x.o"};
    ASSERT_GE(record.args.size(), 4u);
    // Only the first four recorded arguments are compared.
    EXPECT_EQ(std::vector<std::string>(record.args.begin(), record.args.begin() + 4), expected);
  }
}

TEST(BadInputTest, AnInstallationUnderBlanksIsFoundAndUnderAColonIsNot) {
  installation tree;
  tree.standard(built_nm);
  const std::string old_root = tree.root;
  tree.move_to(old_root + " with blanks");
  // The wrapper is started from its moved place, so it must find its tool and plug-in relative to
  // that path.
  fault_options options = plain_run(tree, tree.bin_dir + "ovix-nm", {"x.o"});
  run_result result = run_faulty(tree, options.argv[0], options);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
  EXPECT_EQ(take_recording(tree).args,
            (std::vector<std::string>{tree.tool_dir + "nm", "--plugin",
                                      tree.internal_dir + "libquelm.so", "x.o"}));

  // The installation directories go through the ':' splitter, so a ':' in
  // the installation's path takes its directories apart: nothing is found
  // there, and the program says so.
  tree.move_to(old_root + ":colon");
  options = plain_run(tree, tree.bin_dir + "ovix-nm", {"x.o"});
  result = run_faulty(tree, options.argv[0], options);
  EXPECT_EQ(result.err, options.argv[0] + ": Cannot find plugin 'libquelm.so'\n");
  EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
  EXPECT_FALSE(take_recording(tree).ran);
}

// The system puts an empty text in place of a missing program name (Linux
// since 5.18); older systems start the program with no arguments at all,
// which it answers with its usage message.
TEST(BadInputTest, AnEmptyArgumentVectorIsRefusedOrTakenAsAnEmptyName) {
  if (under_valgrind()) GTEST_SKIP() << "valgrind starts no program without a name";
  // Each wrapper is started with no argument vector at all, first without and then with
  // OVIX_EXEC_PREFIX.
  const built_program *programs[] = {&built_ar, &built_ranlib, &built_nm};
  for (const built_program *program : programs) {
    SCOPED_TRACE(program->wrapper_name);
    installation tree;
    const std::string path = tree.standard(*program);
    const std::string usage = std::string("Usage: ") + program->wrapper_name + " [-B prefix] " +
                              program->tool_name + " arguments ...\n";
    for (bool exec_prefix : {false, true}) {
      fault_options options;
      options.env = default_env(tree);
      if (exec_prefix) options.env.push_back("OVIX_EXEC_PREFIX=" + tree.bin_dir);
      run_result result = run_faulty(tree, path, options);
      recording record = take_recording(tree);
      // Which branch applies depends on how the running system handles an empty argument vector.
      if (result.err == usage) {
        EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
        EXPECT_FALSE(record.ran);
      } else if (!exec_prefix) {
        // Found from the empty name: nothing, so the configured directories.
        EXPECT_EQ(result.err, ": Cannot find plugin 'libquelm.so'\n");
        EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
      } else {
        // With OVIX_EXEC_PREFIX naming the bin directory, the installation is found and the tool
        // gets only the plug-in option.
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited_with(0)) << describe_status(result.status);
        EXPECT_EQ(record.args,
                  (std::vector<std::string>{tree.tool_dir + program->tool_name, "--plugin",
                                            tree.internal_dir + "libquelm.so"}));
      }
    }
  }
}

}  // namespace
}  // namespace ovix_test
