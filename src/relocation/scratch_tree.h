// Test helper: a fresh temporary directory, spelled as realpath gives it, in
// which tests lay out files; removed with its contents at the end.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovix {

class scratch_tree {
 public:
  scratch_tree() {
    char base[] = "/tmp/ovix-relocation-XXXXXX";
    if (mkdtemp(base) == nullptr) return;
    char resolved[PATH_MAX];
    if (realpath(base, resolved) != nullptr) root_ = resolved;
  }
  scratch_tree(const scratch_tree &) = delete;
  scratch_tree &operator=(const scratch_tree &) = delete;
  ~scratch_tree() {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  const std::string &root() const { return root_; }
  std::string path(const std::string &relative) const { return root_ + "/" + relative; }

  // Creates the directory `relative` and its parents.
  void make_dir(const std::string &relative) const {
    std::filesystem::create_directories(path(relative));
  }

  // Creates an empty regular file with `mode`, and its parent directories.
  void make_file(const std::string &relative, mode_t mode) const {
    std::filesystem::path file = path(relative);
    std::filesystem::create_directories(file.parent_path());
    FILE *out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr) << file;
    std::fclose(out);
    ASSERT_EQ(chmod(file.c_str(), mode), 0) << file;
  }

  // Creates nested directories under the root so that the deepest one's
  // absolute path is exactly `length` bytes long, and returns that path.
  std::string make_dir_of_length(std::size_t length) const {
    std::string dir = root_;
    while (length - dir.size() > 201) {
      // Never leave a single byte, which could not hold "/" and a name.
      std::size_t name = length - dir.size() == 202 ? 199 : 200;
      dir.push_back('/');
      dir.append(name, 'd');
      mkdir(dir.c_str(), 0755);
    }
    dir.push_back('/');
    dir.append(length - dir.size(), 'e');
    mkdir(dir.c_str(), 0755);
    return dir;
  }

 private:
  std::string root_;
};

}  // namespace ovix
