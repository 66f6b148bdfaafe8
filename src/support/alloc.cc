#include "support/alloc.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fatal.h"

extern "C" char **environ;

namespace ovix {
namespace {

const char *alloc_program_name = "";
void *initial_break = nullptr;

// The C library takes size_t; on a platform where it is narrower than the
// request, the request cannot be met.
bool fits_size_t(std::uint64_t size) {
  return size <= SIZE_MAX;
}

}  // namespace

void *alloc_or_die(std::uint64_t size) {
  if (size == 0) size = 1;
  void *block = fits_size_t(size) ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
  if (block == nullptr) out_of_memory_exit(size);
  return block;
}

void *calloc_or_die(std::uint64_t count, std::uint64_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *block = fits_size_t(count) && fits_size_t(size)
                    ? std::calloc(static_cast<std::size_t>(count), static_cast<std::size_t>(size))
                    : nullptr;
  // The report shows the product as the request would have wrapped it.
  if (block == nullptr) out_of_memory_exit(count * size);
  return block;
}

void *realloc_or_die(void *block, std::uint64_t size) {
  if (size == 0) size = 1;
  void *moved = nullptr;
  if (fits_size_t(size)) {
    auto bytes = static_cast<std::size_t>(size);
    moved = block == nullptr ? std::malloc(bytes) : std::realloc(block, bytes);
  }
  if (moved == nullptr) out_of_memory_exit(size);
  return moved;
}

char *strdup_or_die(const char *text) {
  std::size_t length = std::strlen(text);
  auto *copy = static_cast<char *>(alloc_or_die(length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

void alloc_hint_bulk_fill(void *block, std::uint64_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (start + size) & ~(large_page - 1);
  // Only whole large pages inside the block can be advised; the result does
  // not matter, since the block is usable either way.
  if (last > first) {
    (void)madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)size;
#endif
}

void alloc_hint_many_blocks(std::uint64_t total) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::uint64_t worth_it = std::uint64_t{8} << 20;
  constexpr int usual_top_pad = 128 * 1024;
  constexpr std::size_t probe_size = std::size_t{64} << 10;
  constexpr int max_probes = 8;
  if (total < worth_it) return;
  if (total > INT_MAX / 2) total = INT_MAX / 2;
  // Small blocks come from the top of the heap. With the top pad raised, the
  // next time the top runs short the heap grows by the whole total at once;
  // probes below the mapping threshold make that happen now. Given back, they
  // join the top again. The raised trim threshold keeps the grown top from
  // being handed back to the system by the next large release; the process
  // is short-lived, so that costs nothing.
  if (mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * total)) == 0) return;
  if (mallopt(M_TOP_PAD, static_cast<int>(total)) == 0) return;
  const int saved_errno = errno;
  char *const before = static_cast<char *>(sbrk(0));
  void *probes[max_probes];
  int made = 0;
  while (made < max_probes && static_cast<char *>(sbrk(0)) == before) {
    probes[made] = std::malloc(probe_size);
    if (probes[made] == nullptr) break;
    ++made;
  }
  while (made > 0) std::free(probes[--made]);
  // Later growth is back to the usual steps, so that no small request ever
  // fails for want of room for a large reserve.
  (void)mallopt(M_TOP_PAD, usual_top_pad);
  char *const after = static_cast<char *>(sbrk(0));
  if (after > before) alloc_hint_bulk_fill(before, static_cast<std::uint64_t>(after - before));
  errno = saved_errno;
#else
  (void)total;
#endif
}

void alloc_set_program_name(const char *name) {
  alloc_program_name = name;
  if (initial_break == nullptr) initial_break = sbrk(0);
}

void out_of_memory_exit(std::uint64_t size) {
  const char *current = static_cast<const char *>(sbrk(0));
  const char *base = initial_break != nullptr ? static_cast<const char *>(initial_break)
                                              : reinterpret_cast<const char *>(&environ);
  // The base is meant to lie below the heap. Where the C library keeps
  // `environ` above it (as on Linux), the difference is not a size at all,
  // and a wrapped count of bytes would mislead; the report then says 0.
  const auto current_at = reinterpret_cast<std::uintptr_t>(current);
  const auto base_at = reinterpret_cast<std::uintptr_t>(base);
  const auto total = static_cast<unsigned long>(current_at >= base_at ? current_at - base_at : 0);
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
               alloc_program_name, *alloc_program_name != '\0' ? ": " : "",
               static_cast<unsigned long>(size), total);
  fatal_exit(1);
}

}  // namespace ovix
