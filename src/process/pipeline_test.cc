/*
 * Tests the pex pipeline by running `sh -c` scripts as stages through recording_ops, which wraps
 * pex_spawn_ops, and checking output files, the test directory, child statuses and the recorded
 * back-end events. The fixture's make resolves a base inside the test directory and keeps it in
 * base_, because the pipeline borrows that pointer. Its run adds PEX_SEARCH and turns a null
 * message into an empty string. Each test runs its stages in order, marks the final one PEX_LAST,
 * then waits and releases. ProcessTest's TearDown then fails the test if a descriptor or a
 * back-end hold outlives it.
 */
#include "process/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "process/process_test_support.h"
#include "tempfiles/temp_file.h"

namespace ovix {
namespace {

using process_test::environment;
using process_test::file_exists;
using process_test::list_dir;
using process_test::ProcessTest;
using process_test::read_file;
using process_test::read_stream;
using process_test::recorder;
using process_test::recording_ops;
using process_test::shell_command;
using process_test::write_file;

class PipelineTest : public ProcessTest {
 protected:
  // An empty base yields a null temp_base; otherwise the name is placed in the test directory. The
  // pipeline keeps pointing into base_, so a second call to make must not come while an earlier
  // pipeline with a base is still in use.
  pex_pipeline *make(int flags, const std::string &base = "") {
    base_ = base.empty() ? "" : path(base);
    return pex_create_with_backend(flags, "pipeline-test", base.empty() ? nullptr : base_.c_str(),
                                   &recording_ops);
  }

  // Runs `sh -c script` as one stage; returns the message, or "" on success.
  std::string run(pex_pipeline *pipeline, int flags, const std::string &script,
                  const char *outname = nullptr, const char *errname = nullptr) {
    shell_command command(script);
    // Reset to -1 so that a test can tell pex_run_stage wrote it; the error cases below expect 0.
    err_ = -1;
    const char *errmsg =
        pex_run_stage(pipeline, flags | PEX_SEARCH, "sh", command.argv(), outname, errname, &err_);
    return errmsg == nullptr ? "" : errmsg;
  }

  // Waits for every child, so none is stopped by the release, then releases.
  void finish(pex_pipeline *pipeline) {
    // The one spare slot keeps data() pointing at storage even when child_count is 0.
    std::vector<int> statuses(static_cast<std::size_t>(pipeline->child_count) + 1);
    EXPECT_EQ(pex_get_status(pipeline, pipeline->child_count, statuses.data()), 1);
    pex_release(pipeline);
  }

  // The recorder is reset only in SetUp, so tests take differences of counts taken before and
  // after.
  int count_events(const std::string &name) const {
    const auto &events = recorder().events;
    return static_cast<int>(std::count(events.begin(), events.end(), name));
  }

  // Owns the text that pipeline->temp_base points to, so it must outlive the pipeline.
  std::string base_;
  // Filled by run through pex_run_stage's err argument.
  int err_ = -1;
};

TEST_F(PipelineTest, CreateStartsOpenAndBindsTheSpawnBackEnd) {
  pex_pipeline *pipeline = pex_create(PEX_COLLECT_TIMES | PEX_KEEP_TEMPS, "name", "base");
  EXPECT_EQ(pipeline->flags, PEX_COLLECT_TIMES | PEX_KEEP_TEMPS);
  EXPECT_STREQ(pipeline->program_name, "name");
  EXPECT_STREQ(pipeline->temp_base, "base");
  EXPECT_EQ(pipeline->next_input, 0);
  EXPECT_EQ(pipeline->next_input_name, nullptr);
  EXPECT_EQ(pipeline->stderr_read_end, -1);
  EXPECT_EQ(pipeline->child_count, 0);
  EXPECT_EQ(pipeline->statuses, nullptr);
  EXPECT_EQ(pipeline->ops, &pex_spawn_ops);
  EXPECT_EQ(pipeline->backend_data, nullptr);
  pex_release(pipeline);

  // A pipeline that never ran a stage makes exactly one back-end call at release: the cleanup.
  pipeline = make(0);
  pex_release(pipeline);
  EXPECT_EQ(recorder().events, std::vector<std::string>{"cleanup"});
}

TEST_F(PipelineTest, LoneLastStageSharesTheCallersDescriptors) {
  write_file(path("stdin"), "typed by the caller\n");
  pex_pipeline *pipeline = make(0);
  std::string errmsg;
  {
    process_test::standard_redirect redirect(path("stdin"), path("stdout"), path("stderr"));
    errmsg = run(pipeline, PEX_LAST, "cat; echo complaint >&2");
  }
  ASSERT_EQ(errmsg, "");
  EXPECT_EQ(err_, 0);
  int status = -1;
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pipeline->remove_count, 0);
  pex_release(pipeline);

  EXPECT_EQ(read_file(path("stdout")), "typed by the caller\n");
  EXPECT_EQ(read_file(path("stderr")), "complaint\n");
  // A single PEX_LAST stage with no output name gets no pipe and no file, so the only events are
  // the spawn, the wait and the cleanup.
  EXPECT_EQ(recorder().events, (std::vector<std::string>{"spawn", "wait", "cleanup"}));
  ASSERT_EQ(recorder().spawns.size(), 1u);
  const auto &spawn = recorder().spawns[0];
  // The child is handed the caller's own 0, 1 and 2 unchanged, and there is no pipe end for it to
  // close.
  EXPECT_EQ(std::vector<int>({spawn.in, spawn.out, spawn.errdes, spawn.toclose}),
            std::vector<int>({0, 1, 2, -1}));
}

TEST_F(PipelineTest, StagesChainInPipeAndFileMode) {
  const std::vector<std::string> scripts = {"printf 'b\\na\\nc\\n'", "sort", "tr a-z A-Z"};
  // PEX_PIPE_STAGES links the stages by pipes. With 0 the stages exchange intermediate files named
  // from the base "mid".
  for (int object_flags : {PEX_PIPE_STAGES, 0}) {
    for (std::size_t stages : {2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "flags " << object_flags << ", " << stages << " stages");
      int pipes_before = count_events("make_pipe");
      pex_pipeline *pipeline = make(object_flags, "mid");
      std::string out = path("out");
      for (std::size_t i = 0; i < stages; ++i) {
        bool last = i + 1 == stages;
        EXPECT_EQ(run(pipeline, last ? PEX_LAST : 0, scripts[i], last ? out.c_str() : nullptr), "");
        // In pipe mode each non-last stage is spawned with toclose set to the read end it leaves
        // for the next stage, a descriptor above the standard three.
        if (object_flags == PEX_PIPE_STAGES && !last) {
          EXPECT_EQ(recorder().spawns.back().toclose, pipeline->next_input);
          EXPECT_GT(pipeline->next_input, 2);
        } else {
          EXPECT_EQ(recorder().spawns.back().toclose, -1);
        }
      }
      // Three slots even for two stages: a slot past the last child comes back 0, as the status
      // test below shows.
      int statuses[3] = {-1, -1, -1};
      EXPECT_EQ(pex_get_status(pipeline, 3, statuses), 1);
      EXPECT_EQ(std::vector<int>(statuses, statuses + 3), std::vector<int>(3, 0));
      pex_release(pipeline);
      EXPECT_EQ(read_file(out), stages == 2 ? "a\nb\nc\n" : "A\nB\nC\n");
      // Whatever intermediate file "mid" produced is gone after release; only the final output
      // remains.
      EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"out"});
      // A pipe is made for each stage but the last, so three stages make two pipes and file mode
      // makes none.
      EXPECT_EQ(count_events("make_pipe") - pipes_before,
                object_flags == PEX_PIPE_STAGES ? static_cast<int>(stages) - 1 : 0);
      // Removed so that the next iteration's directory listing again holds only its own "out".
      std::remove(out.c_str());
    }
  }
}

TEST_F(PipelineTest, FileModeWaitsForEarlierStagesFirst) {
  pex_pipeline *pipeline = make(0, "mid");
  std::string out = path("out");
  // The sleep makes the order below meaningful: the second stage's input is opened only after the
  // first stage has been waited for.
  ASSERT_EQ(run(pipeline, 0, "sleep 0.2; echo late"), "");
  ASSERT_EQ(run(pipeline, PEX_LAST, "cat", out.c_str()), "");
  // The first open_output is the intermediate file, the second is "out".
  EXPECT_EQ(recorder().events, (std::vector<std::string>{"open_output", "spawn", "wait",
                                                         "open_input", "open_output", "spawn"}));
  finish(pipeline);
  EXPECT_EQ(read_file(out), "late\n");
}

TEST_F(PipelineTest, IntermediateFilesGoAtReleaseUnlessKept) {
  struct row {
    const char *outname;  // relative to the test directory, or null
    int stage_flags;
    const char *kept;  // what PEX_KEEP_TEMPS leaves beside "out": a name or a pattern
  };
  // With no name the intermediate is "t" plus six characters. A plain name is used as given. With
  // PEX_NAME_IS_SUFFIX the suffix is appended to the base, giving "t.i".
  const row rows[] = {
      {nullptr, 0, "t......"}, {"mid", 0, "mid"}, {".i", PEX_NAME_IS_SUFFIX, "t.i"}};
  for (const row &r : rows) {
    for (int keep : {0, PEX_KEEP_TEMPS}) {
      SCOPED_TRACE(testing::Message() << (r.outname ? r.outname : "(null)") << " keep " << keep);
      pex_pipeline *pipeline = make(keep, "t");
      std::string outname = r.outname == nullptr                        ? ""
                            : (r.stage_flags & PEX_NAME_IS_SUFFIX) != 0 ? r.outname
                                                                        : path(r.outname);
      std::string out = path("out");
      ASSERT_EQ(run(pipeline, r.stage_flags, "echo x", r.outname ? outname.c_str() : nullptr), "");
      ASSERT_EQ(run(pipeline, PEX_LAST, "cat", out.c_str()), "");
      // Before release the directory holds the intermediate and "out".
      ASSERT_EQ(list_dir(dir_).size(), 2u);
      finish(pipeline);
      EXPECT_EQ(read_file(out), "x\n");
      std::vector<std::string> left = list_dir(dir_);
      if (keep == 0) {
        EXPECT_EQ(left, std::vector<std::string>{"out"});
      } else {
        ASSERT_EQ(left.size(), 2u);
        // The listing is sorted, so the kept file is whichever entry is not "out".
        EXPECT_TRUE(std::regex_match(left[1] == "out" ? left[0] : left[1], std::regex(r.kept)));
      }
      for (const std::string &name : left) std::remove(path(name).c_str());
    }
  }
}

TEST_F(PipelineTest, IntermediateWithoutBaseIsATemporaryFile) {
  const std::string dir = temp_dir_choose();
  for (const char *suffix : {static_cast<const char *>(nullptr), ".s"}) {
    pex_pipeline *pipeline = make(0);
    ASSERT_EQ(run(pipeline, suffix ? PEX_NAME_IS_SUFFIX : 0, "echo x", suffix), "");
    ASSERT_NE(pipeline->next_input_name, nullptr);
    std::string name = pipeline->next_input_name;
    std::string tail = suffix ? suffix : "";
    // The expected length is the directory, then "cc" and six more characters, then the suffix;
    // with ".s" that is dir.size() + 10.
    EXPECT_EQ(name.size(), dir.size() + 8 + tail.size()) << name;
    EXPECT_EQ(name.compare(0, dir.size() + 2, dir + "cc"), 0) << name;
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
    EXPECT_TRUE(file_exists(name));
    // In file mode the last output is read back from the intermediate file, which release still
    // removes.
    FILE *output = pex_read_last_output(pipeline, 0);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(read_stream(output), "x\n");
    pex_release(pipeline);
    EXPECT_FALSE(file_exists(name));
  }
}

TEST_F(PipelineTest, TempBaseIsATemplateOrGetsSixX) {
  struct row {
    const char *base;
    const char *name;  // pattern, relative to the test directory
  };
  const row rows[] = {{"fooXXXXXX", "foo[A-Za-z0-9._-]{6}"},
                      {"ab", "ab[A-Za-z0-9._-]{6}"},
                      {"XXXXXX", "[A-Za-z0-9._-]{6}"},
                      {"fooXXXXX", "fooXXXXX[A-Za-z0-9._-]{6}"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.base);
    // The base is a bare name, which make places inside the test directory.
    pex_pipeline *pipeline = make(0, r.base);
    ASSERT_EQ(run(pipeline, 0, "true"), "");
    std::string name = pipeline->next_input_name;
    EXPECT_TRUE(std::regex_match(name, std::regex(dir_ + "/" + r.name))) << name;
    // Only the six characters the template adds are replaced; a base such
    // as fooXXXXX keeps its own X, which may meet a random X.
    EXPECT_NE(name.substr(name.size() - 6), "XXXXXX");
    EXPECT_TRUE(file_exists(name));
    EXPECT_EQ(pipeline->temp_base, base_.c_str()) << "the base is borrowed, not changed";
    EXPECT_EQ(base_, path(r.base));
    pex_release(pipeline);
    // Release removed the temporary file created for the stage's output.
    EXPECT_TRUE(list_dir(dir_).empty());
  }

  int spawns_before = count_events("spawn");
  // The directory "missing" does not exist, so the temporary file cannot be created. The stage
  // then fails before any spawn, with err 0 and nothing registered for removal.
  pex_pipeline *pipeline = make(0, "missing/t");
  EXPECT_EQ(run(pipeline, 0, "true"), "could not create temporary file");
  EXPECT_EQ(err_, 0);
  EXPECT_EQ(count_events("spawn"), spawns_before);
  EXPECT_EQ(pipeline->remove_count, 0);
  pex_release(pipeline);
}

TEST_F(PipelineTest, LastStageOutputNamedBySuffix) {
  pex_pipeline *pipeline = make(0, "base");
  ASSERT_EQ(run(pipeline, PEX_LAST | PEX_NAME_IS_SUFFIX, "echo y", ".out"), "");
  finish(pipeline);
  EXPECT_EQ(read_file(path("base.out")), "y\n");

  // Without a base there is no file the caller could mean.
  int opens_before = count_events("open_output");
  int spawns_before = count_events("spawn");
  // No base this time, so the suffix has nothing to attach to.
  pipeline = make(0);
  EXPECT_EQ(run(pipeline, PEX_LAST | PEX_NAME_IS_SUFFIX, "echo y", ".out"),
            "PEX_NAME_IS_SUFFIX used on the last stage without a temporary-file base");
  EXPECT_EQ(err_, 0);
  EXPECT_EQ(count_events("open_output"), opens_before);
  EXPECT_EQ(count_events("spawn"), spawns_before);
  // The failed last stage still ends the pipeline; any later stage is refused.
  EXPECT_EQ(run(pipeline, PEX_LAST, "true"), "pipeline already complete");
  pex_release(pipeline);
  // Checked relative to the working directory, so a bare ".out" was not created there either.
  EXPECT_FALSE(file_exists(".out"));
}

TEST_F(PipelineTest, StderrToPipeIsReadBack) {
  pex_pipeline *pipeline = make(0);
  std::string out = path("out");
  ASSERT_EQ(run(pipeline, PEX_LAST | PEX_STDERR_TO_PIPE, "echo oops >&2; echo fine", out.c_str()),
            "");
  // Only the last stage's stderr goes to the pipe. Its stdout still goes to "out".
  FILE *errors = pex_read_last_error(pipeline, 0);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(read_stream(errors), "oops\n");
  // The read end passes to the returned stream, so the pipeline no longer records it and a second
  // request fails with EINVAL.
  EXPECT_EQ(pipeline->stderr_read_end, -1);
  errno = 0;
  EXPECT_EQ(pex_read_last_error(pipeline, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // The error stream is not closed by the test; TearDown's descriptor check relies on release to
  // close it.
  finish(pipeline);
  EXPECT_EQ(read_file(out), "fine\n");
}

TEST_F(PipelineTest, StderrToPipeRules) {
  std::string out = path("out");
  std::string err = path("err");
  pex_pipeline *pipeline = make(0);
  EXPECT_EQ(run(pipeline, PEX_LAST | PEX_STDERR_TO_PIPE, "echo no", out.c_str(), err.c_str()),
            "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ(err_, 0);
  // The stage's output file was opened before the flags were rejected, so it exists, while the
  // error file was never created.
  EXPECT_TRUE(file_exists(out)) << "the output step ran first";
  EXPECT_FALSE(file_exists(err));
  EXPECT_EQ(pipeline->next_input, -1);
  pex_release(pipeline);

  pipeline = make(PEX_PIPE_STAGES);
  // A first stage may ask for the stderr pipe; the rejection comes when a further stage is run
  // after it.
  ASSERT_EQ(run(pipeline, PEX_STDERR_TO_PIPE, "echo e >&2; echo o"), "");
  EXPECT_EQ(run(pipeline, PEX_LAST, "cat", out.c_str()),
            "PEX_STDERR_TO_PIPE used in the middle of pipeline");
  EXPECT_EQ(err_, 0);
  // The rejected stage does not discard the stderr pipe of the stage before it.
  FILE *errors = pex_read_last_error(pipeline, 0);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(read_stream(errors), "e\n");
  pex_release(pipeline);
}

TEST_F(PipelineTest, MergedStderrLeavesTheErrorFileEmpty) {
  std::string out = path("out");
  std::string err = path("err");
  // The stale text shows whether the error file is opened and truncated even though nothing is
  // written to it.
  write_file(err, "stale\n");
  pex_pipeline *pipeline = make(0);
  ASSERT_EQ(run(pipeline, PEX_LAST | PEX_MERGE_STDERR, "echo one; echo two >&2", out.c_str(),
                err.c_str()),
            "");
  int status = -1;
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
  pex_release(pipeline);
  EXPECT_EQ(read_file(out), "one\ntwo\n");
  EXPECT_EQ(read_file(err), "");
}

TEST_F(PipelineTest, AppendModes) {
  // Each combination rewrites both files first, so every case starts from one old line.
  for (int append :
       {0, PEX_OUTPUT_APPEND, PEX_ERROR_APPEND, PEX_OUTPUT_APPEND | PEX_ERROR_APPEND}) {
    std::string out = path("out");
    std::string err = path("err");
    write_file(out, "old\n");
    write_file(err, "olderr\n");
    pex_pipeline *pipeline = make(0);
    ASSERT_EQ(
        run(pipeline, PEX_LAST | append, "echo new; echo newerr >&2", out.c_str(), err.c_str()),
        "");
    int status = -1;
    EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
    pex_release(pipeline);
    EXPECT_EQ(read_file(out), (append & PEX_OUTPUT_APPEND) != 0 ? "old\nnew\n" : "new\n");
    EXPECT_EQ(read_file(err), (append & PEX_ERROR_APPEND) != 0 ? "olderr\nnewerr\n" : "newerr\n");
  }
}

TEST_F(PipelineTest, EnvironmentGivenToAStageReachesIt) {
  // The given environment replaces the child's whole environment, so HOME is not set and the
  // script prints "unset".
  environment env({"OVIX_PROBE=hello there"});
  shell_command command("printf '%s|%s' \"$OVIX_PROBE\" \"${HOME-unset}\"");
  std::string out = path("out");
  pex_pipeline *pipeline = make(0);
  int err = -1;
  ASSERT_EQ(pex_run_stage_env(pipeline, PEX_LAST, "/bin/sh", command.argv(), env.get(), out.c_str(),
                              nullptr, &err),
            nullptr);
  EXPECT_EQ(err, 0);
  finish(pipeline);
  EXPECT_EQ(read_file(out), "hello there|unset");
}

TEST_F(PipelineTest, CpuTimesAreCollectedOnRequest) {
  pex_pipeline *pipeline = make(PEX_COLLECT_TIMES);
  // The loop burns enough CPU that the measured user time is above zero.
  ASSERT_EQ(run(pipeline, PEX_LAST, "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"), "");
  pex_cpu_time times[2];
  // Filling with 0xff bytes shows which slots the call wrote: the slot past the one child must
  // come back all zero.
  std::memset(times, 0xff, sizeof times);
  ASSERT_EQ(pex_get_cpu_times(pipeline, 2, times), 1);
  EXPECT_GT(times[0].user_sec * 1000000 + times[0].user_usec, 0);
  // Microseconds stay below one second, so the time is normalised into seconds and microseconds.
  EXPECT_LT(times[0].user_usec, 1000000);
  EXPECT_EQ(times[1].user_sec + times[1].user_usec + times[1].sys_sec + times[1].sys_usec, 0);
  pex_release(pipeline);

  pipeline = make(0);
  ASSERT_EQ(run(pipeline, PEX_LAST, "true"), "");
  // Without PEX_COLLECT_TIMES no times array is kept, and the call returns 0.
  EXPECT_EQ(pex_get_cpu_times(pipeline, 1, times), 0);
  EXPECT_EQ(pipeline->times, nullptr);
  pex_release(pipeline);
}

TEST_F(PipelineTest, StatusCountsBeyondAndBelowTheChildren) {
  pex_pipeline *pipeline = make(0);
  ASSERT_EQ(run(pipeline, PEX_LAST, "exit 3"), "");
  int statuses[3] = {9, 9, 9};
  // A count of 0 writes nothing but still succeeds.
  EXPECT_EQ(pex_get_status(pipeline, 0, statuses), 1);
  EXPECT_EQ(statuses[0], 9);
  EXPECT_EQ(pex_get_status(pipeline, 3, statuses), 1);
  EXPECT_TRUE(WIFEXITED(statuses[0]) && WEXITSTATUS(statuses[0]) == 3);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(statuses[2], 0);
  // Both status calls share a single wait, so the second call uses the status gathered by the
  // first.
  EXPECT_EQ(count_events("wait"), 1);
  pex_release(pipeline);
}

TEST_F(PipelineTest, InputFileFeedsTheFirstStage) {
  for (const char *name : {static_cast<const char *>(nullptr), "input"}) {
    pex_pipeline *pipeline = make(0, "in");
    std::string named = name ? path(name) : "";
    // With a null name the input file is a temporary one made from the base "in".
    FILE *input = pex_open_input_file(pipeline, 0, name ? named.c_str() : nullptr);
    ASSERT_NE(input, nullptr);
    std::fputs("z\ny\n", input);
    std::string out = path("out");
    ASSERT_EQ(run(pipeline, PEX_LAST, "sort", out.c_str()), "");
    // Running the first stage consumes the input stream, so opening another is refused with
    // EINVAL.
    EXPECT_EQ(pipeline->input_stream, nullptr);
    errno = 0;
    EXPECT_EQ(pex_open_input_file(pipeline, 0, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    finish(pipeline);
    EXPECT_EQ(read_file(out), "y\nz\n");
    // Both the temporary input and the named "input" file are gone after release.
    EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"out"});
    std::remove(out.c_str());
  }

  // A stream no stage consumed is closed, and its file removed, at release.
  pex_pipeline *pipeline = make(0, "in");
  ASSERT_NE(pex_open_input_file(pipeline, PEX_OUTPUT_BINARY, nullptr), nullptr);
  EXPECT_EQ(list_dir(dir_).size(), 1u);
  pex_release(pipeline);
  EXPECT_TRUE(list_dir(dir_).empty());
}

TEST_F(PipelineTest, InputPipeFeedsTheFirstStage) {
  pex_pipeline *pipeline = make(PEX_PIPE_STAGES);
  FILE *input = pex_open_input_pipe(pipeline, 0);
  ASSERT_NE(input, nullptr);
  // The writing end is close-on-exec, so children started later do not inherit it.
  EXPECT_NE(fcntl(fileno(input), F_GETFD) & FD_CLOEXEC, 0);
  errno = 0;
  EXPECT_EQ(pex_open_input_pipe(pipeline, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  std::fputs("hello", input);
  // The test closes its end so the stage sees end of input.
  std::fclose(input);
  ASSERT_EQ(run(pipeline, 0, "tr a-z A-Z"), "");
  FILE *output = pex_read_last_output(pipeline, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(read_stream(output), "HELLO");
  // Reading the last output already ended the pipeline, so a PEX_LAST stage is refused.
  EXPECT_EQ(run(pipeline, PEX_LAST, "true"), "pipeline already complete");
  pex_release(pipeline);

  pipeline = make(0);
  errno = 0;
  // Without PEX_PIPE_STAGES an input pipe is refused.
  EXPECT_EQ(pex_open_input_pipe(pipeline, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  pex_release(pipeline);
}

TEST_F(PipelineTest, LastOutputInFileModeWaitsFirst) {
  pex_pipeline *pipeline = make(0, "t");
  errno = 0;
  // Before any stage there is no output to read.
  EXPECT_EQ(pex_read_last_output(pipeline, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(run(pipeline, 0, "sleep 0.1; echo hi"), "");
  FILE *output = pex_read_last_output(pipeline, 1);
  ASSERT_NE(output, nullptr);
  // The last recorded event is the wait for the stage, which comes before its output file is read.
  EXPECT_EQ(recorder().events.back(), "wait");
  EXPECT_EQ(read_stream(output), "hi\n");
  EXPECT_EQ(pipeline->next_input_name, nullptr);
  // The intermediate's name is cleared once it is handed out, so a second read finds nothing.
  EXPECT_EQ(pex_read_last_output(pipeline, 0), nullptr);
  pex_release(pipeline);
  EXPECT_TRUE(list_dir(dir_).empty());
}

}  // namespace
}  // namespace ovix
