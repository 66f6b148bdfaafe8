// Where the programs find their installation, the plug-in and the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ovix_config.h"
#include "wrapper_harness.h"

namespace ovix_test {
namespace {

// Every lookup case and the usage-error test run once for each of these three programs.
const built_program *const all_programs[] = {&built_ar, &built_ranlib, &built_nm};

// The target-prefixed tool name, `<config_target>-<tool_name>`, for example `<target>-nm`; the
// wrappers search PATH under this name only.
std::string prefixed_name(const built_program &program) {
  return std::string(ovix::config_target) + "-" + program.tool_name;
}

// `none` places nothing and, as an expectation, means the item must not be found; `path_dir` is
// the only entry of PATH in these runs, because `run_program` defaults PATH to it.
enum class place { none, tool_dir, internal_dir, path_dir };
// `directory` creates a directory with the bare tool name rather than a file, to check that the
// lookup wants a regular program.
enum class form { bare, prefixed, directory };

struct tool_file {
  place where;
  form as;
};

// One scenario: where plug-in copies and tool files are placed, and what the wrapper should then
// pick or report.
struct lookup_case {
  const char *what;
  std::vector<place> plugins;
  std::vector<tool_file> tools;
  place plugin_expected;    // none: the plug-in message
  tool_file tool_expected;  // where none: the binary message
};

// Every directory from `installation` ends in "/", so callers append file names directly; `none`
// yields "" and is never used to place a file.
std::string dir_of(const installation &tree, place where) {
  switch (where) {
    case place::tool_dir:
      return tree.tool_dir;
    case place::internal_dir:
      return tree.internal_dir;
    case place::path_dir:
      return tree.path_dir;
    case place::none:
      break;
  }
  return "";
}

// The `directory` form falls through to the bare name, which matches the directory name created in
// the test loop.
std::string name_of(const built_program &program, form as) {
  return as == form::prefixed ? prefixed_name(program) : program.tool_name;
}

// Expected order: the plug-in is looked for in the tool directory and then the internal-program
// directory. The tool's bare name is looked for in the tool directory and then the
// internal-program directory; only after that is the prefixed name searched along PATH.
TEST(LookupTest, SearchesTheInstallationThenPathInOrder) {
  const tool_file no_tool{place::none, form::bare};
  const lookup_case cases[] = {
      {"plug-in and tool in their usual places",
       {place::internal_dir},
       {{place::tool_dir, form::bare}},
       place::internal_dir,
       {place::tool_dir, form::bare}},
      {"the tool directory comes first for the plug-in",
       {place::tool_dir, place::internal_dir},
       {{place::tool_dir, form::bare}},
       place::tool_dir,
       {place::tool_dir, form::bare}},
      {"the tool in the internal-program directory",
       {place::internal_dir},
       {{place::internal_dir, form::bare}},
       place::internal_dir,
       {place::internal_dir, form::bare}},
      {"the tool directory comes first for the tool",
       {place::internal_dir},
       {{place::internal_dir, form::bare}, {place::tool_dir, form::bare}},
       place::internal_dir,
       {place::tool_dir, form::bare}},
      {"a directory named like the tool is skipped",
       {place::internal_dir},
       {{place::tool_dir, form::directory}, {place::internal_dir, form::bare}},
       place::internal_dir,
       {place::internal_dir, form::bare}},
      {"the bare name in the installation beats PATH",
       {place::internal_dir},
       {{place::path_dir, form::prefixed}, {place::tool_dir, form::bare}},
       place::internal_dir,
       {place::tool_dir, form::bare}},
      {"the prefixed name along PATH",
       {place::internal_dir},
       {{place::path_dir, form::prefixed}},
       place::internal_dir,
       {place::path_dir, form::prefixed}},
      {"the bare name is never looked up along PATH",
       {place::internal_dir},
       {{place::path_dir, form::bare}},
       place::internal_dir,
       no_tool},
      {"the prefixed name is never looked up in the installation",
       {place::tool_dir},
       {{place::tool_dir, form::prefixed}, {place::internal_dir, form::prefixed}},
       place::tool_dir,
       no_tool},
      {"the plug-in is never looked up along PATH",
       {place::path_dir},
       {{place::tool_dir, form::bare}},
       place::none,
       no_tool},
      {"no plug-in", {}, {{place::tool_dir, form::bare}}, place::none, no_tool},
      {"nothing at all: only the plug-in is reported", {}, {}, place::none, no_tool},
  };
  // Each program meets each case in a fresh tree, so files placed for one case cannot satisfy
  // another.
  for (const built_program *program : all_programs) {
    for (const lookup_case &c : cases) {
      SCOPED_TRACE(std::string(program->wrapper_name) + ": " + c.what);
      installation tree;
      // `install_program` copies only the wrapper; unlike `standard`, it places no plug-in and no
      // tool, so each case controls both lists completely.
      std::string path = tree.install_program(*program);
      for (place where : c.plugins) tree.put_plugin(dir_of(tree, where));
      for (const tool_file &tool : c.tools) {
        std::string dir = dir_of(tree, tool.where);
        // The directory is made under the bare name, the only name the installation lookup uses,
        // so skipping it must fall through to the next place.
        if (tool.as == form::directory)
          ASSERT_EQ(mkdir((dir + program->tool_name).c_str(), 0755), 0);
        else
          tree.put_tool(dir, name_of(*program, tool.as));
      }

      // With no options, argv[0] is the full program path, so error messages begin with `path`.
      run_result result = run_program(tree, path, {});
      recording record = take_recording(tree);
      // The missing plug-in is reported before the tool lookup matters, which is why "nothing at
      // all" expects only the plug-in message; in both error branches the tool never runs.
      if (c.plugin_expected == place::none) {
        EXPECT_EQ(result.err, path + ": Cannot find plugin 'libquelm.so'\n");
        EXPECT_TRUE(result.exited_with(1));
        EXPECT_FALSE(record.ran);
      } else if (c.tool_expected.where == place::none) {
        // The binary message names the prefixed form even when the bare name was the one searched
        // in the installation.
        EXPECT_EQ(result.err, path + ": Cannot find binary '" + prefixed_name(*program) + "'\n");
        EXPECT_TRUE(result.exited_with(1));
        EXPECT_FALSE(record.ran);
      } else {
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.exited_with(0));
        // The expected path is the chosen directory plus the chosen name, for example
        // `<tool_dir>ar` for a bare tool in the tool directory.
        std::string tool_path =
            dir_of(tree, c.tool_expected.where) + name_of(*program, c.tool_expected.as);
        std::string plugin_path = dir_of(tree, c.plugin_expected) + "libquelm.so";
        // No arguments were given, so the tool receives only its own path as argv[0], then
        // "--plugin" and the plug-in's full path.
        EXPECT_EQ(record.args, (std::vector<std::string>{tool_path, "--plugin", plugin_path}));
      }
    }
  }
}

// A `-B` scenario for nm: the wrapper's arguments, what sits under <root>/b/, whether the
// installation holds its usual plug-in and tool, and the expected picks.
struct b_case {
  const char *what;
  std::vector<std::string> args;     // "%B" stands for <root>/b, "%R" for <root>
  std::vector<std::string> b_files;  // put into <root>/b/: "plugin", "tool", "prefixed"
  // Whether a plug-in is placed in the internal-program directory.
  bool installation_plugin;
  // Whether nm is placed in the tool directory.
  bool installation_tool;
  const char *plugin_expected;         // "%I" the internal-program directory
  const char *tool_expected;           // "%T" the tool directory
  std::vector<std::string> tool_args;  // after the plug-in
};

// Replaces every occurrence of each two-character mark with its value, for example "%B/nm" becomes
// "<root>/b/nm". "%I" and "%T" already end in "/", so "%Ilibquelm.so" needs no slash, and "%P"
// yields the prefixed tool name `<target>-nm`.
std::string expand(std::string text, const installation &tree) {
  const std::pair<const char *, std::string> marks[] = {
      {"%B", tree.root + "/b"},
      {"%I", tree.internal_dir},
      {"%T", tree.tool_dir},
      {"%R", tree.root},
      {"%P", std::string(ovix::config_target) + "-nm"}};
  for (const auto &[mark, value] : marks)
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, 2, value);
  return text;
}

// `-B prefix` puts the prefix first in both the plug-in and tool searches, and prefixed-name
// lookups try it before PATH. The prefix is joined with a single "/", only the first `-B` is
// taken, and the prefix and its option are removed from the tool's arguments.
TEST(BOptionTest, HeadsBothListsInEveryForm) {
  const b_case cases[] = {
      {"joined", {"-B%B", "x"}, {"plugin", "tool"}, true, true, "%B/libquelm.so", "%B/nm", {"x"}},
      {"separate",
       {"-B", "%B", "x"},
       {"plugin", "tool"},
       true,
       true,
       "%B/libquelm.so",
       "%B/nm",
       {"x"}},
      {"trailing slash kept single",
       {"-B%B/"},
       {"plugin", "tool"},
       true,
       true,
       "%B/libquelm.so",
       "%B/nm",
       {}},
      {"between other arguments",
       {"x", "-B", "%B", "y"},
       {"tool"},
       true,
       true,
       "%Ilibquelm.so",
       "%B/nm",
       {"x", "y"}},
      {"the prefix heads the PATH list too",
       {"-B%B"},
       {"prefixed"},
       true,
       false,
       "%Ilibquelm.so",
       "%B/%P",
       {}},
      {"only the installation", {"-B%B"}, {}, true, true, "%Ilibquelm.so", "%Tnm", {}},
      {"only the first counts",
       {"-B%B", "-B", "later", "-Bmore"},
       {"plugin", "tool"},
       true,
       true,
       "%B/libquelm.so",
       "%B/nm",
       {"-B", "later", "-Bmore"}},
      {"a separate prefix may begin with '-'",
       {"-B", "-x", "y"},
       {},
       true,
       true,
       "-x/libquelm.so",
       "-x/nm",
       {"y"}},
      {"relative prefix", {"-B."}, {}, true, true, "./libquelm.so", "./nm", {}},
  };
  for (const b_case &c : cases) {
    SCOPED_TRACE(c.what);
    installation tree;
    // Only nm is installed here, because every case's expected tool name is "nm".
    std::string path = tree.install_program(built_nm);
    if (c.installation_plugin) tree.put_plugin(tree.internal_dir);
    if (c.installation_tool) tree.put_tool(tree.tool_dir, "nm");
    // <root>/b/ is created empty for every case; `b_files` then decides what it holds.
    std::string b_dir = tree.root + "/b/";
    ASSERT_EQ(mkdir(b_dir.c_str(), 0755), 0);
    for (const std::string &file : c.b_files) {
      if (file == "plugin") tree.put_plugin(b_dir);
      if (file == "tool") tree.put_tool(b_dir, "nm");
      // "prefixed" places nm under its target-prefixed name, reachable only through the PATH-style
      // lookup that `-B` also heads.
      if (file == "prefixed") tree.put_tool(b_dir, expand("%P", tree));
    }
    // The relative prefixes name directories under the working directory.
    std::string dash_x = tree.scratch_dir + "-x/";
    ASSERT_EQ(mkdir(dash_x.c_str(), 0755), 0);
    // `run_program` changes to `scratch_dir`, so the relative prefixes "-x" and "." resolve to
    // these two directories; each gets a plug-in and nm so the relative picks can succeed.
    for (const std::string &dir : {dash_x, tree.scratch_dir}) {
      tree.put_plugin(dir);
      tree.put_tool(dir, "nm");
    }

    run_options options;
    // Marks are expanded only after the tree exists, since their values come from its paths.
    for (const std::string &arg : c.args) options.args.push_back(expand(arg, tree));
    run_result result = run_program(tree, path, options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0));
    // The tool receives its own path, then "--plugin" and the plug-in, then the arguments left
    // after `-B` and its prefix are removed.
    std::vector<std::string> expected{expand(c.tool_expected, tree), "--plugin",
                                      expand(c.plugin_expected, tree)};
    expected.insert(expected.end(), c.tool_args.begin(), c.tool_args.end());
    EXPECT_EQ(take_recording(tree).args, expected);
  }
}

// With an empty `-B` prefix, the wrapper passes bare names, "ranlib" and "libquelm.so", even
// though `standard` also placed both in the installation.
TEST(BOptionTest, EmptyPrefixLeavesBareNamesForPathToResolve) {
  installation tree;
  std::string path = tree.standard(built_ranlib);
  // The bare plug-in name is relative to the working directory, which is `scratch_dir`.
  tree.put_plugin(tree.scratch_dir);
  tree.put_tool(tree.scratch_dir, "ranlib");
  // The bare tool name is looked up along PATH again when it is started.
  tree.put_tool(tree.path_dir, "ranlib");
  run_options options;
  options.args = {"-B", "", "lib.a"};
  run_result result = run_program(tree, path, options);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited_with(0));
  // The bare tool name stays as argv[0] and the plug-in stays a bare file name.
  EXPECT_EQ(take_recording(tree).args,
            (std::vector<std::string>{"ranlib", "--plugin", "libquelm.so", "lib.a"}));
}

// A `-B` with nothing after it, whether it comes first or after another argument, gives the usage
// line and exit status 1 before any lookup.
TEST(BOptionTest, BWithoutPrefixIsAUsageErrorForEveryProgram) {
  for (const built_program *program : all_programs) {
    SCOPED_TRACE(program->wrapper_name);
    installation tree;
    // No plug-in and no tool: the usage error comes before any lookup.
    std::string path = tree.install_program(*program);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-B"}, std::vector<std::string>{"x", "-B"}}) {
      run_options options;
      options.args = args;
      run_result result = run_program(tree, path, options);
      // For example, "Usage: ovix-ar [-B prefix] ar arguments ...".
      EXPECT_EQ(result.err, std::string("Usage: ") + program->wrapper_name + " [-B prefix] " +
                                program->tool_name + " arguments ...\n");
      EXPECT_TRUE(result.exited_with(1));
      EXPECT_FALSE(take_recording(tree).ran);
    }
  }
}

// OVIX_EXEC_PREFIX names the directory whose relation to the installation is used for the lookup,
// in place of the program's own location.
TEST(ExecPrefixTest, NamesTheProgramToRelocateFrom) {
  installation tree;
  tree.standard(built_ar);
  // A copy outside the tree finds nothing on its own...
  // (two levels down, so that its "../" pieces do not lead back into the tree)
  std::string elsewhere = tree.root + "/elsewhere/bin/";
  ASSERT_EQ(mkdir((tree.root + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  std::string copy = elsewhere + "ovix-ar";
  // A hard link keeps the program's content and mode without a copy; both paths lie under the same
  // root.
  ASSERT_EQ(link((tree.bin_dir + "ovix-ar").c_str(), copy.c_str()), 0);
  // Without the variable, the copy relocates from <root>/elsewhere/bin/ and finds no plug-in;
  // argv[0] is the copy's path, so the message names it.
  run_result alone = run_program(tree, copy, {});
  EXPECT_EQ(alone.err, copy + ": Cannot find plugin 'libquelm.so'\n");

  // ...but with OVIX_EXEC_PREFIX it works from the tree's bin directory.
  run_options options;
  // Pointing at the tree's bin directory makes the copy find the tool and plug-in exactly where
  // the original would.
  options.env = {{"OVIX_EXEC_PREFIX", tree.bin_dir}};
  // argv[0] is renamed to show that it is not what the lookup depends on.
  options.argv0 = "renamed-wrapper";
  run_result result = run_program(tree, copy, options);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(take_recording(tree).args,
            (std::vector<std::string>{tree.tool_dir + "ar", "--plugin",
                                      tree.internal_dir + "libquelm.so"}));

  // Messages still name the program as invoked.
  options.env = {{"OVIX_EXEC_PREFIX", elsewhere}};
  result = run_program(tree, copy, options);
  // Relocating from `elsewhere` fails again, and the message uses argv[0], not the copy's path.
  EXPECT_EQ(result.err, "renamed-wrapper: Cannot find plugin 'libquelm.so'\n");
  EXPECT_TRUE(result.exited_with(1));

  // Set but empty: the bare program name, found along PATH.
  options.env = {{"OVIX_EXEC_PREFIX", ""}};
  // `bin_dir` comes first on PATH, so a lookup along PATH reaches the tree's bin directory;
  // `options` still carries the renamed argv[0].
  options.path_env = tree.bin_dir + ":" + tree.path_dir;
  result = run_program(tree, copy, options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(take_recording(tree).args[0], tree.tool_dir + "ar");
}

// The wrapper must find the tool and plug-in relative to the real location of its program file,
// however it was invoked.
TEST(RelocationTest, FollowsTheTreeWhereverItIsReached) {
  installation tree;
  tree.standard(built_nm);
  // Every way of starting must yield the same tool and plug-in paths under the tree's current
  // root.
  auto expect_found_in = [&](const std::string &program, const run_options &options) {
    run_result result = run_program(tree, program, options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0));
    EXPECT_EQ(take_recording(tree).args,
              (std::vector<std::string>{tree.tool_dir + "nm", "--plugin",
                                        tree.internal_dir + "libquelm.so"}));
  };
  {
    SCOPED_TRACE("in place");
    expect_found_in(tree.bin_dir + "ovix-nm", {});
  }
  {
    SCOPED_TRACE("moved elsewhere as a whole");
    // `move_to` renames the whole tree and updates the tree's paths, so the expectation follows
    // the new root.
    tree.move_to(tree.root + "-moved");
    expect_found_in(tree.bin_dir + "ovix-nm", {});
  }
  {
    SCOPED_TRACE("through a symbolic link in another directory");
    std::string links = tree.root + "/links/";
    ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
    // The link sits outside bin, so resolving from the link's own directory would miss the
    // installation.
    ASSERT_EQ(symlink((tree.bin_dir + "ovix-nm").c_str(), (links + "ovix-nm").c_str()), 0);
    expect_found_in(links + "ovix-nm", {});
  }
  {
    SCOPED_TRACE("started by bare name through PATH");
    run_options options;
    options.argv0 = "ovix-nm";
    // PATH gets the bin directory without its trailing "/", after `path_dir`, which holds no
    // ovix-nm.
    std::string bin = tree.bin_dir.substr(0, tree.bin_dir.size() - 1);
    // argv[0] is the bare name, so the wrapper has to find itself along PATH.
    options.path_env = tree.path_dir + ":" + bin;
    expect_found_in(tree.bin_dir + "ovix-nm", options);
  }
}

}  // namespace
}  // namespace ovix_test
