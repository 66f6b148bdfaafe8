#include "arguments/argv_text.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace ovix {
namespace {

using args = std::vector<std::string>;

// A vector in the C form over copies of the texts of `list`.
struct c_vector {
  explicit c_vector(const args &list) : texts(list) {
    for (std::string &text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  args texts;
  std::vector<char *> pointers;
};

args split(const std::string &text) {
  char **argv = argv_split(text.c_str());
  EXPECT_NE(argv, nullptr);
  args result;
  for (char **arg = argv; arg != nullptr && *arg != nullptr; ++arg) result.emplace_back(*arg);
  argv_free(argv);
  return result;
}

std::string write(const args &list) {
  char *text = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  EXPECT_NE(stream, nullptr);
  c_vector vector(list);
  EXPECT_EQ(argv_write(vector.pointers.data(), stream), 0);
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(ArgvWriteTest, WorkedExampleLinesAndTheirSplit) {
  const struct {
    const char *argument;
    const char *line;
  } rows[] = {
      {"-o", "-o"},
      {"my file.o", "my\\ file.o"},
      {"say \"hi\"", "say\\ \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"it's", "it\\'s"},
      {"", "\"\""},
  };
  args all;
  std::string all_lines;
  for (const auto &row : rows) {
    EXPECT_EQ(write({row.argument}), std::string(row.line) + "\n") << row.argument;
    EXPECT_EQ(split(row.line), args{row.argument}) << row.line;
    all.emplace_back(row.argument);
    all_lines += std::string(row.line) + "\n";
  }
  EXPECT_EQ(write(all), all_lines);
  EXPECT_EQ(split(all_lines), all);
}

TEST(ArgvSplitTest, QuotingAndEscapes) {
  const struct {
    const char *text;
    args expected;
  } rows[] = {
      // Hand-written response files.
      {"'my file.o'", {"my file.o"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"\"C:\\dir\"", {"C:\\dir"}},
      {"\"cost \\$5\"", {"cost $5"}},
      {"a'b c'\"d e\"f", {"ab cd ef"}},
      // Inside double quotes a backslash escapes only $ ` " \ and newline.
      {"\"\\`\\\\\\q\"", {"`\\\\q"}},
      {"\"a\\\nb\"", {"ab"}},
      {"\"it's\" \"tab\there\"", {"it's", "tab\there"}},
      // Outside quotes a backslash takes any next character; before a
      // newline it joins the lines.
      {"a\\ b \\'\\\" \\q", {"a b", "'\"", "q"}},
      {"one\\\ntwo", {"onetwo"}},
      {"'a\\b\"c $x'", {"a\\b\"c $x"}},
      {"$HOME `x`", {"$HOME", "`x`"}},
      // Empty quotes give empty arguments.
      {"''", {""}},
      {"\"\"", {""}},
      {"'' \"\" x", {"", "", "x"}},
      // The end of the text inside quotes or after a backslash.
      {"a 'b c", {"a", "b c"}},
      {"\"abc", {"abc"}},
      {"\"abc\\", {"abc"}},
      {"abc\\", {"abc"}},
      {"'", {""}},
      // Separators: every space-class character, CRLF like LF.
      {"a b\r\nc\r\n\td\v\fe", {"a", "b", "c", "d", "e"}},
      {"", {}},
      {" \t\n\v\f\r ", {}},
      // Bytes from 0x80 on are ordinary.
      {"\x80x\xA0\xFF y\x85", {"\x80x\xA0\xFF", "y\x85"}},
  };
  for (const auto &row : rows) EXPECT_EQ(split(row.text), row.expected) << row.text;
}

TEST(ArgvSplitTest, NullTextGivesNullAndArraysGrowAsNeeded) {
  EXPECT_EQ(argv_split(nullptr), nullptr);
  // Counts around each doubling of the array (8, 16, 32, 64 entries).
  for (int n = 0; n <= 70; ++n) {
    args expected;
    std::string text;
    for (int i = 0; i < n; ++i) {
      expected.push_back("arg" + std::to_string(i));
      text += expected.back() + (i % 2 == 0 ? " " : "\n");
    }
    char **argv = argv_split(text.c_str());
    ASSERT_NE(argv, nullptr);
    EXPECT_EQ(argv_count(argv), n);
    args got(argv, argv + argv_count(argv));
    EXPECT_EQ(got, expected);
    argv_free(argv);
  }
}

TEST(ArgvWriteTest, EscapesOnlyWhatSplittingWouldTakeApart) {
  EXPECT_EQ(write({}), "");
  EXPECT_EQ(write({"a\tb", "\r\v\f"}), "a\\\tb\n\\\r\\\v\\\f\n");
  EXPECT_EQ(write({"\x80\xFF$`"}), "\x80\xFF$`\n");
  // A newline goes between single quotes: backslash-newline would be read
  // as a line join and the newline lost.
  EXPECT_EQ(write({"a\nb"}), "a'\n'b\n");
  EXPECT_EQ(split(write({"a\nb", "\n", "\n\n", "x\n"})), (args{"a\nb", "\n", "\n\n", "x\n"}));

  char *text = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(argv_write(nullptr, stream), 0);
  std::fclose(stream);
  EXPECT_EQ(size, 0u);
  std::free(text);
}

TEST(ArgvRoundTripTest, EveryByteAloneAndInsideText) {
  for (int value = 1; value < 256; ++value) {
    const std::string c(1, static_cast<char>(value));
    const args list = {c, "a" + c + "b", c + c + c, " " + c + " ", "\"" + c + "'", "\\" + c};
    EXPECT_EQ(split(write(list)), list) << "byte " << value;
  }
}

TEST(ArgvRoundTripTest, RandomVectors) {
  const std::string alphabet = std::string("ab./_-@$`\\'\" \t\n\r\v\f") + "\x80\xC3\xA9\xFF";
  std::mt19937 random(20240607);
  for (int round = 0; round < 2000; ++round) {
    args list(random() % 8);
    for (std::string &arg : list) {
      arg.resize(random() % 12);
      for (char &c : arg) c = alphabet[random() % alphabet.size()];
    }
    ASSERT_EQ(split(write(list)), list) << "round " << round;
  }
}

// A stream that takes `limit` bytes and then fails every write.
struct limited_sink {
  std::size_t limit;
  std::string taken;
};

ssize_t limited_write(void *cookie, const char *data, std::size_t size) {
  auto *sink = static_cast<limited_sink *>(cookie);
  const std::size_t room = sink->limit - sink->taken.size();
  if (room == 0) return 0;  // the stream's way of reporting a failure
  const std::size_t n = size < room ? size : room;
  sink->taken.append(data, n);
  return static_cast<ssize_t>(n);
}

TEST(ArgvWriteTest, FailingStreamsReturnOne) {
  c_vector vector({"a", "b c"});
  EXPECT_EQ(argv_write(vector.pointers.data(), nullptr), 1);

  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(argv_write(vector.pointers.data(), full), 1);
  std::fclose(full);

  FILE *read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(argv_write(vector.pointers.data(), read_only), 1);
  std::fclose(read_only);

  // Output that stops part way: what got out is the start of the full text,
  // whether the failure comes from a small or a large buffer's flush.
  args many;
  for (int i = 0; i < 40000; ++i) many.push_back("dir " + std::to_string(i) + "/'obj'.o");
  const std::string expected = write(many);
  c_vector many_vector(many);
  for (std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{40000}, std::size_t{600000}}) {
    limited_sink sink{limit, {}};
    FILE *stream = fopencookie(&sink, "w", {nullptr, limited_write, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    EXPECT_EQ(argv_write(many_vector.pointers.data(), stream), 1) << limit;
    std::fclose(stream);
    EXPECT_EQ(sink.taken, expected.substr(0, limit));
  }
}

TEST(ArgvVectorTest, DupCountAndFree) {
  EXPECT_EQ(argv_dup(nullptr), nullptr);
  EXPECT_EQ(argv_count(nullptr), 0);
  argv_free(nullptr);

  c_vector source({"x", "", "y z"});
  char **copy = argv_dup(source.pointers.data());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(argv_count(copy), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(copy[i], source.pointers[static_cast<std::size_t>(i)]);
    EXPECT_STREQ(copy[i], source.pointers[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(copy[3], nullptr);
  argv_free(copy);
}

}  // namespace
}  // namespace ovix
