// Heap allocation that never returns null. Exhaustion is reported once, on
// standard error, and ends the process with status 1, so callers never test a
// result. Blocks are plain C-library blocks: release them with free().
#pragma once

#include <cstdint>

namespace ovix {

// New storage of `size` bytes (0 is served as 1) from malloc.
[[nodiscard]] void *alloc_or_die(std::uint64_t size);

// New zero-filled storage from calloc. When either argument is 0 both are
// taken as 1, so one zero byte is allocated.
[[nodiscard]] void *calloc_or_die(std::uint64_t count, std::uint64_t size);

// Resizes `block` (from this module, or null for a new block) to `size`
// bytes; 0 is served as 1, so this never releases storage.
[[nodiscard]] void *realloc_or_die(void *block, std::uint64_t size);

// New copy of the NUL-terminated, non-null `text`.
[[nodiscard]] char *strdup_or_die(const char *text);

// Tells the system that `block`, of `size` bytes, is about to be filled
// from start to end, so that it may back the block with large pages and take
// one fault where it would take hundreds. A hint only: nothing changes for
// the caller, and small blocks are left alone.
void alloc_hint_bulk_fill(void *block, std::uint64_t size);

// Tells the allocator that many small blocks, about `total` bytes in all, are
// about to be made and filled one after another. Where the C library's heap
// allows it, the heap is grown once by that much and offered large pages, so
// that filling it takes a fault per 2 MiB instead of one per 4 KiB. A hint
// only: blocks are made and released as before, a growth that does not fit
// is given up, and small totals are left alone. Meant for short-lived
// programs: afterwards the C library no longer hands the top of its heap
// back to the system.
void alloc_hint_many_blocks(std::uint64_t total);

// Names the program at the head of the out-of-memory report (the pointer is
// kept, not copied) and records the program break on the first call, as the
// base of the report's total.
void alloc_set_program_name(const char *name);

// Prints the out-of-memory report for a failed request of `size` bytes and
// ends the process with status 1.
[[noreturn]] void out_of_memory_exit(std::uint64_t size);

}  // namespace ovix
