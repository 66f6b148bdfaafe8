#include "support/alloc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define OVIX_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVIX_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef OVIX_TEST_UNDER_ASAN
#define OVIX_TEST_UNDER_ASAN 0
#endif

extern "C" char **environ;

namespace ovix {
namespace {

constexpr std::uint64_t kHalfAddressSpace = UINT64_MAX / 2;

// The report as the programs print it: no program name, an empty first line.
// Unanchored, because AddressSanitizer prints a warning of its own first.
std::string report_pattern(const std::string &size) {
  return "\nout of memory allocating " + size + " bytes after a total of [0-9]+ bytes\n";
}

TEST(AllocTest, ZeroSizesAreServedAsOneByte) {
  auto *one = static_cast<char *>(alloc_or_die(0));
  ASSERT_NE(one, nullptr);
  one[0] = 'x';

  for (auto [count, size] : {std::pair<std::uint64_t, std::uint64_t>{0, 16}, {16, 0}}) {
    auto *zero = static_cast<unsigned char *>(calloc_or_die(count, size));
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero[0], 0);
    std::free(zero);
  }

  // A null block is a fresh allocation; size 0 shrinks to one byte and never frees.
  auto *grown = static_cast<char *>(realloc_or_die(nullptr, 3));
  std::memcpy(grown, "ab", 3);
  grown = static_cast<char *>(realloc_or_die(grown, 0));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 'a');
  std::free(grown);
  std::free(one);
}

TEST(AllocTest, StrdupCopiesTextAndTerminator) {
  const char text[] = "with \xff bytes";
  char *copy = strdup_or_die(text);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  std::free(copy);
  char *empty = strdup_or_die("");
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(AllocDeathTest, ExhaustionPrintsTheReportAndExitsOne) {
  EXPECT_EXIT((void)alloc_or_die(kHalfAddressSpace), testing::ExitedWithCode(1),
              report_pattern(std::to_string(kHalfAddressSpace)));
  EXPECT_EXIT((void)realloc_or_die(nullptr, kHalfAddressSpace), testing::ExitedWithCode(1),
              report_pattern(std::to_string(kHalfAddressSpace)));
  EXPECT_EXIT(
      {
        void *block = alloc_or_die(8);
        (void)realloc_or_die(block, kHalfAddressSpace);
      },
      testing::ExitedWithCode(1), report_pattern(std::to_string(kHalfAddressSpace)));
  // The product is reported as 64-bit arithmetic gives it, wrapping included.
  EXPECT_EXIT((void)calloc_or_die(std::uint64_t{1} << 31, std::uint64_t{1} << 31),
              testing::ExitedWithCode(1), report_pattern(std::to_string(std::uint64_t{1} << 62)));
  EXPECT_EXIT((void)calloc_or_die((std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 32),
              testing::ExitedWithCode(1), report_pattern(std::to_string(std::uint64_t{1} << 32)));
}

TEST(AllocDeathTest, StrdupExhaustionReportsLengthPlusOne) {
#if OVIX_TEST_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer's shadow";
#endif
  constexpr std::size_t kLength = 64 << 20;
  EXPECT_EXIT(
      {
        auto *text = static_cast<char *>(alloc_or_die(kLength + 1));
        std::memset(text, 'a', kLength);
        text[kLength] = '\0';
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // Leave room for small allocations but not for a second copy.
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
          std::fclose(statm);
        }
        limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (16 << 20);
        setrlimit(RLIMIT_AS, &limit);
        (void)strdup_or_die(text);
      },
      testing::ExitedWithCode(1), report_pattern(std::to_string(kLength + 1)));
}

// Where `environ` lies above the heap (Linux), the distance from it is no
// size: the total is reported as 0, not as a wrapped number.
TEST(AllocDeathTest, TotalIsNeverAWrappedDifference) {
  if (reinterpret_cast<std::uintptr_t>(&environ) <= reinterpret_cast<std::uintptr_t>(sbrk(0))) {
    GTEST_SKIP() << "environ lies below the program break here";
  }
  EXPECT_EXIT((void)alloc_or_die(kHalfAddressSpace), testing::ExitedWithCode(1),
              "after a total of 0 bytes\n");
}

TEST(AllocDeathTest, ProgramNameHeadsTheReport) {
  EXPECT_EXIT(
      {
        alloc_set_program_name("ovix-test");
        (void)alloc_or_die(kHalfAddressSpace);
      },
      testing::ExitedWithCode(1), "\novix-test: out of memory allocating [0-9]+ bytes");
  EXPECT_EXIT(
      {
        alloc_set_program_name("");
        (void)alloc_or_die(0 - std::uint64_t{1});
      },
      testing::ExitedWithCode(1), "\nout of memory allocating 18446744073709551615 bytes");
}

}  // namespace
}  // namespace ovix
