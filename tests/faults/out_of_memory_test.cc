// Exhausted memory on every allocation of a run: the programs report it and
// end with status 1, and never crash, whichever allocation fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fault_harness.h"
#include "ovix_config.h"

namespace ovix_test {
namespace {

const std::regex out_of_memory_report(
    "\nout of memory allocating [0-9]+ bytes after a total of [0-9]+ bytes\n");

bool preload_unusable() {
  return programs_sanitized() || under_valgrind();
}

constexpr const char *preload_skip_reason =
    "the programs carry a sanitizer or run under valgrind, whose allocators do not mix with a "
    "preloaded one; the release and clang builds run this";

struct scenario {
  const char *name;
  const built_program *program;
  std::vector<std::string> args;
  bool exec_prefix;  // start through OVIX_EXEC_PREFIX
};

// Every allocation site of the programs: start-up with -B and a program
// path from OVIX_EXEC_PREFIX, nested response files, the temporary file,
// ar's first-argument rule, the short vector and the run.
const scenario scenarios[] = {
    {"plain", &built_ar, {"rcs", "lib.a", "x.o"}, false},
    {"response files", &built_ar, {"-B", "elsewhere", "@objs"}, false},
    {"exec prefix", &built_nm, {"-Bnowhere/", "x.o", "@objs"}, true},
};

struct prepared {
  installation tree;
  std::string program;
  fault_options options;
};

void prepare(const scenario &s, prepared *p) {
  p->program = p->tree.standard(*s.program);
  write_file(p->tree.scratch_dir + "objs", "rcs lib.a @more");
  write_file(p->tree.scratch_dir + "more", "'b c.o' d.o");
  p->options.argv.push_back(p->program);
  p->options.argv.insert(p->options.argv.end(), s.args.begin(), s.args.end());
  p->options.env = default_env(p->tree);
  p->options.env.push_back(std::string("LD_PRELOAD=") + fault_inject_path);
  if (s.exec_prefix) p->options.env.push_back("OVIX_EXEC_PREFIX=" + p->tree.bin_dir);
}

unsigned long count_allocations(prepared *p, const char *callers) {
  fault_options options = p->options;
  const std::string count_file = p->tree.root + "/count";
  options.env.push_back(std::string("OVIX_FAULT_ALLOC_CALLERS=") + callers);
  options.env.push_back("OVIX_FAULT_COUNT_FILE=" + count_file);
  run_result result = run_faulty(p->tree, p->program, options);
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_TRUE(take_recording(p->tree).ran);
  const std::string count = read_file(count_file);
  return count.empty() ? 0 : std::stoul(count);
}

run_result fail_allocation(prepared *p, const char *callers, unsigned long n) {
  fault_options options = p->options;
  options.env.push_back(std::string("OVIX_FAULT_ALLOC_CALLERS=") + callers);
  options.env.push_back("OVIX_FAULT_ALLOC_FAIL=" + std::to_string(n));
  return run_faulty(p->tree, p->program, options);
}

bool is_temporary_name(const std::string &name) {
  return name.size() == 8 && name.rfind("cc", 0) == 0;
}

// Every allocation the programs make themselves ends in the report and
// status 1, with two kinds of exception, both as designed. Relocation (one
// stretch near the start) takes plain heap blocks and yields no result when one
// fails, so the configured directories stand and the lookup there fails
// (or, had something been installed there, would find that instead). And
// the last allocations come after the tool has started, so the report
// follows a tool that has run.
TEST(OutOfMemoryTest, EveryAllocationOfTheProgramsIsReported) {
  if (preload_unusable()) GTEST_SKIP() << preload_skip_reason;
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    prepared p;
    prepare(s, &p);
    const unsigned long count = count_allocations(&p, "program");
    EXPECT_GE(count, 10u);
    const std::string lookup_failures[] = {p.program + ": Cannot find plugin 'libquelm.so'\n",
                                           p.program + ": Cannot find binary '" +
                                               ovix::config_target + "-" + s.program->tool_name +
                                               "'\n"};
    unsigned long relocation = 0, reported = 0, after_start = 0, left_behind = 0;
    unsigned long first_relocation = 0;
    for (unsigned long n = 1; n <= count; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
      run_result result = fail_allocation(&p, "program", n);
      const bool ran = take_recording(p.tree).ran;
      EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
      if (std::regex_match(result.err, out_of_memory_report)) {
        ++reported;
        if (ran) ++after_start;
        // Once the tool has started, every later failure comes after it too.
        EXPECT_TRUE(ran || after_start == 0);
      } else {
        EXPECT_TRUE(result.err == lookup_failures[0] || result.err == lookup_failures[1])
            << result.err;
        EXPECT_FALSE(ran);
        // Relocation is one stretch of the run, with no report inside it.
        if (relocation == 0) first_relocation = n;
        EXPECT_EQ(n, first_relocation + relocation);
        ++relocation;
      }
      // The report ends the process at once; only the temporary response
      // file, when it was already made, can stay.
      for (const std::string &name : entries_of(p.tree.tmp_dir)) {
        EXPECT_TRUE(is_temporary_name(name)) << name;
        ++left_behind;
        unlink((p.tree.tmp_dir + "/" + name).c_str());
      }
    }
    std::printf(
        "[ figures  ] %s: %lu allocations; %lu in relocation, %lu reported (%lu after the "
        "tool started), %lu left the temporary file\n",
        s.name, count, relocation, reported, after_start, left_behind);
  }
}

// Allocations inside the C library too (streams, the start of the tool):
// each failure ends in a report, a message and status 1, or a run that the
// library could finish without the memory; never in a crash.
TEST(OutOfMemoryTest, AnyFailedAllocationEndsCleanly) {
  if (preload_unusable()) GTEST_SKIP() << preload_skip_reason;
  prepared p;
  prepare(scenarios[1], &p);
  const unsigned long count = count_allocations(&p, "any");
  EXPECT_GE(count, 10u);
  std::map<std::string, int> outcomes;
  for (unsigned long n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    run_result result = fail_allocation(&p, "any", n);
    recording record = take_recording(p.tree);
    ASSERT_TRUE(WIFEXITED(result.status)) << describe_status(result.status);
    const bool reported = std::regex_match(result.err, out_of_memory_report);
    if (WEXITSTATUS(result.status) == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(record.ran);
    } else {
      EXPECT_EQ(WEXITSTATUS(result.status), 1);
      EXPECT_NE(result.err, "");
      // Only a report can come after the tool has started.
      EXPECT_TRUE(reported || !record.ran) << result.err;
    }
    std::string outcome = WEXITSTATUS(result.status) == 0 ? "finished" : "reported";
    if (!reported && WEXITSTATUS(result.status) != 0) {
      // The message without the names in it.
      outcome = result.err.rfind(p.program + ": ", 0) == 0 ? result.err.substr(p.program.size() + 2)
                                                           : result.err;
      outcome = outcome.substr(0, outcome.find_first_of("/'\n"));
    }
    ++outcomes[outcome];
    std::vector<std::string> left = entries_of(p.tree.tmp_dir);
    if (!reported) {
      EXPECT_EQ(left, std::vector<std::string>{}) << result.err;
    }
    for (const std::string &name : left) unlink((p.tree.tmp_dir + "/" + name).c_str());
  }
  std::printf("[ figures  ] %lu allocations in all:", count);
  for (const auto &[outcome, times] : outcomes) std::printf(" %d %s;", times, outcome.c_str());
  std::printf("\n");
}

TEST(OutOfMemoryTest, AHugeResponseFileBeyondTheAddressSpaceIsReported) {
  if (preload_unusable())
    GTEST_SKIP() << "an address-space limit does not mix with a sanitizer or valgrind";
  installation tree;
  fault_options options;
  options.argv = {tree.standard(built_nm), "@huge"};
  options.env = default_env(tree);
  options.address_space_limit = rlim_t{64} << 20;
  write_file(tree.scratch_dir + "huge", std::string(std::size_t{100} << 20, 'x'));
  run_result result = run_faulty(tree, options.argv[0], options);
  EXPECT_TRUE(result.exited_with(1)) << describe_status(result.status);
  EXPECT_TRUE(std::regex_match(result.err, out_of_memory_report)) << result.err;
  EXPECT_NE(result.err.find("allocating 104857601 bytes"), std::string::npos) << result.err;
  EXPECT_FALSE(take_recording(tree).ran);
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovix_test
