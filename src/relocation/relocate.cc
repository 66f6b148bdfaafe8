#include "relocation/relocate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "relocation/path_parts.h"

namespace ovix {
namespace {

// Candidate storage of the "PATH" search up to this size lives on the stack.
constexpr std::size_t kStackCandidateLimit = 4031;

// Owns a component list for the length of one relocation.
struct component_list {
  char **items = nullptr;
  std::int32_t count = 0;

  component_list() = default;
  component_list(const component_list &) = delete;
  component_list &operator=(const component_list &) = delete;
  ~component_list() { path_free_components(items); }

  bool split(const char *path) {
    items = path_split_components(path, &count);
    return items != nullptr;
  }
};

// Storage for one candidate name of the "PATH" search, reused per entry.
class candidate_buffer {
 public:
  explicit candidate_buffer(std::size_t size)
      : data_(size <= kStackCandidateLimit ? stack_ : static_cast<char *>(std::malloc(size))) {}
  candidate_buffer(const candidate_buffer &) = delete;
  candidate_buffer &operator=(const candidate_buffer &) = delete;
  ~candidate_buffer() {
    if (data_ != stack_) std::free(data_);
  }

  char *data() { return data_; }

 private:
  char stack_[kStackCandidateLimit];
  char *data_;
};

bool is_executable_file(const char *candidate) {
  if (access(candidate, X_OK) != 0) return false;
  struct stat info {};
  return stat(candidate, &info) == 0 && S_ISREG(info.st_mode);
}

// Fills `buffer` with the first executable regular file named `name` along
// `search_path` and returns true, or returns false when there is none.
// `buffer` holds at least strlen(search_path) + 1 (at least 2) +
// strlen(name) + 1 bytes.
bool search_path_for(std::string_view search_path, const char *name, char *buffer) {
  std::size_t name_length = std::strlen(name);
  while (true) {
    std::size_t colon = search_path.find(':');
    std::string_view entry = search_path.substr(0, colon);
    char *end = buffer;
    if (entry.empty()) {
      // An empty entry stands for the current directory.
      *end++ = '.';
      *end++ = '/';
    } else {
      std::memcpy(end, entry.data(), entry.size());
      end += entry.size();
      if (entry.back() != '/') *end++ = '/';
    }
    std::memcpy(end, name, name_length + 1);
    if (is_executable_file(buffer)) return true;
    if (colon == std::string_view::npos) return false;
    search_path.remove_prefix(colon + 1);
  }
}

std::size_t joined_length(char *const *components, std::int32_t from, std::int32_t to) {
  std::size_t length = 0;
  for (std::int32_t i = from; i < to; ++i) length += std::strlen(components[i]);
  return length;
}

char *append_components(char *end, char *const *components, std::int32_t from, std::int32_t to) {
  for (std::int32_t i = from; i < to; ++i) {
    std::size_t length = std::strlen(components[i]);
    std::memcpy(end, components[i], length);
    end += length;
  }
  return end;
}

char *relocate(const char *program_path, const char *bin_dir, const char *target_dir,
               bool resolve_links) {
  if (program_path == nullptr || bin_dir == nullptr || target_dir == nullptr) return nullptr;

  const char *located = program_path;
  const char *search_path = std::getenv("PATH");
  std::size_t candidate_size = 0;
  if (path_file_part(program_path) == program_path && search_path != nullptr) {
    std::size_t entry_room = std::strlen(search_path) + 1;
    if (entry_room < 2) entry_room = 2;
    candidate_size = entry_room + std::strlen(program_path) + 1;
  }
  candidate_buffer candidate(candidate_size);
  if (candidate_size != 0) {
    // Without storage for the search the program cannot be located as the
    // shell found it, and a guess could relocate to the wrong tree.
    if (candidate.data() == nullptr) return nullptr;
    if (search_path_for(search_path, program_path, candidate.data())) located = candidate.data();
  }

  char *copy = resolve_links ? real_path_dup(located) : strdup(located);
  if (copy == nullptr) return nullptr;
  component_list program;
  bool split = program.split(copy);
  std::free(copy);
  if (!split) return nullptr;
  // The last component is the program's file name; the rest is its directory.
  std::int32_t program_dirs = program.count - 1;

  component_list bin;
  if (!bin.split(bin_dir)) return nullptr;
  if (program_dirs == bin.count) {
    std::int32_t same = 0;
    while (same < program_dirs && std::strcmp(program.items[same], bin.items[same]) == 0) ++same;
    if (same == program_dirs) return nullptr;
  }

  component_list target;
  if (!target.split(target_dir)) return nullptr;
  std::int32_t common = 0;
  while (common < bin.count && common < target.count &&
         std::strcmp(bin.items[common], target.items[common]) == 0) {
    ++common;
  }
  if (common == 0) return nullptr;

  auto ups = static_cast<std::size_t>(bin.count - common);
  std::size_t size = joined_length(program.items, 0, program_dirs) + 3 * ups +
                     joined_length(target.items, common, target.count) + 1;
  auto *result = static_cast<char *>(std::malloc(size));
  if (result == nullptr) return nullptr;
  char *end = append_components(result, program.items, 0, program_dirs);
  for (std::size_t i = 0; i < ups; ++i) {
    std::memcpy(end, "../", 3);
    end += 3;
  }
  end = append_components(end, target.items, common, target.count);
  *end = '\0';
  return result;
}

}  // namespace

char *relocate_prefix(const char *program_path, const char *bin_dir, const char *target_dir) {
  return relocate(program_path, bin_dir, target_dir, true);
}

char *relocate_prefix_keep_links(const char *program_path, const char *bin_dir,
                                 const char *target_dir) {
  return relocate(program_path, bin_dir, target_dir, false);
}

}  // namespace ovix
