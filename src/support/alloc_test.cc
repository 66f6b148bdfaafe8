#include "support/alloc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Lets this process map only `room` bytes more than it has mapped now.
void limit_address_space_to_current_plus(rlim_t room) {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  long pages = 0;
  if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
  setrlimit(RLIMIT_AS, &limit);
}

// The flags line of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void *address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  FILE *smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return "";
  std::string flags;
  bool inside = false;
  char line[512];
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long low = 0;
    unsigned long high = 0;
    if (std::sscanf(line, "%lx-%lx ", &low, &high) == 2) {
      inside = low <= at && at < high;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      flags = line;
      break;
    }
  }
  std::fclose(smaps);
  return flags;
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

// The hint shapes the C library's own heap, which a sanitizer replaces.
#if defined(__GLIBC__) && !OVIX_TEST_UNDER_ASAN
constexpr bool kHeapIsTheCLibrarys = true;
#else
constexpr bool kHeapIsTheCLibrarys = false;
#endif

TEST(AllocHintTest, ManyBlocksComeFromOneGrowthOfferedLargePages) {
  if (!kHeapIsTheCLibrarys) GTEST_SKIP() << "the heap is not the C library's here";
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
    GTEST_SKIP() << "this system has no transparent large pages";
  constexpr std::uint64_t kTotal = std::uint64_t{64} << 20;
  char *const before = static_cast<char *>(sbrk(0));
  alloc_hint_many_blocks(kTotal);
  char *const after = static_cast<char *>(sbrk(0));
  ASSERT_GE(static_cast<std::uint64_t>(after - before), kTotal);
  EXPECT_NE(mapping_flags(before + kTotal / 2).find(" hg"), std::string::npos)
      << mapping_flags(before + kTotal / 2);

  // About 24 MiB of small blocks fit in what was grown: no further growth.
  std::vector<char *> blocks;
  for (int i = 0; i < 200000; ++i) {
    blocks.push_back(static_cast<char *>(alloc_or_die(100)));
    std::memset(blocks.back(), 'x', 100);
  }
  EXPECT_EQ(static_cast<char *>(sbrk(0)), after);
  for (char *block : blocks) std::free(block);
}

TEST(AllocHintDeathTest, AHintThatCannotBeMetChangesNothing) {
  if (!kHeapIsTheCLibrarys) GTEST_SKIP() << "the heap is not the C library's here";
  // Small requests after a reserve that did not fit must not ask for the
  // reserve again; errno is as it was.
  EXPECT_EXIT(
      {
        limit_address_space_to_current_plus(16 << 20);
        errno = 0;
        alloc_hint_many_blocks(std::uint64_t{1} << 30);
        if (errno != 0) std::_Exit(2);
        for (int i = 0; i < 80000; ++i) std::memset(alloc_or_die(100), 'x', 100);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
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
        // Leave room for small allocations but not for a second copy.
        limit_address_space_to_current_plus(16 << 20);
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
