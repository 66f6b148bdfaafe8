/*
 * Splits slash-separated paths into components, finds the file-name part of plain and drive-letter
 * paths, and resolves paths to a canonical form. The splitter counts runs of '/' first to size its
 * array, then copies each piece with copy_range. A partly filled array is released through
 * path_free_components, which stops at the first null entry.
 */
#include "relocation/path_parts.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ovix {
namespace {

// Plain ASCII ranges, so the answer does not depend on the locale.
constexpr bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char *copy_range(const char *start, std::size_t length) {
  auto *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, start, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

char **path_split_components(const char *path, std::int32_t *count) {
  if (path == nullptr || *path == '\0') return nullptr;
  std::string_view text(path);

  std::size_t runs = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts only the first slash of each run. For "//a///b/c" the runs start at 0, 3 and 7,
    // giving 3 and an array of 5 slots: 4 components and the null.
    if (text[i] == '/' && (i == 0 || text[i - 1] != '/')) ++runs;
  }
  // One slot per run, one for a final file-name part, one for the null entry.
  if (runs > INT32_MAX - 1) return nullptr;
  auto **components = static_cast<char **>(std::malloc((runs + 2) * sizeof(char *)));
  if (components == nullptr) return nullptr;

  std::size_t filled = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    // The end skips the whole run, so each component keeps its slashes. When the search starts on
    // a leading run, that run becomes a component by itself.
    if (end != std::string_view::npos) end = text.find_first_not_of('/', end);
    if (end == std::string_view::npos) end = text.size();
    components[filled] = copy_range(path + start, end - start);
    // This slot is null, so the free stops here and releases only the copies already made.
    if (components[filled] == nullptr) {
      path_free_components(components);
      return nullptr;
    }
    ++filled;
    start = end;
  }
  components[filled] = nullptr;
  if (count != nullptr) *count = static_cast<std::int32_t>(filled);
  return components;
}

void path_free_components(char **components) {
  if (components == nullptr) return;
  for (char **component = components; *component != nullptr; ++component) std::free(*component);
  std::free(components);
}

const char *path_file_part(const char *path) {
  if (path == nullptr) return nullptr;
  const char *last = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '/') last = p + 1;
  }
  return last;
}

const char *path_file_part_dos(const char *path) {
  if (path == nullptr) return nullptr;
  if (is_ascii_letter(path[0]) && path[1] == ':') path += 2;
  const char *last = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

char *real_path_dup(const char *path) {
  if (path == nullptr) return nullptr;
  // Let realpath size its own result: a resolved path may be far longer than
  // any small fixed buffer, up to the platform's path limit.
  if (char *resolved = realpath(path, nullptr)) return resolved;
  return strdup(path);
}

}  // namespace ovix
