// Test helpers for search lists: reading a list back, and releasing it (the
// programs never free their lists; the tests do, so the leak checker stays
// quiet).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/prefix_list.h"

namespace ovix {

inline std::vector<std::string> prefixes_of(const path_prefix_list &list) {
  std::vector<std::string> result;
  for (const path_prefix_entry *entry = list.entries; entry != nullptr; entry = entry->next)
    result.emplace_back(entry->prefix);
  return result;
}

inline void free_list(path_prefix_list *list) {
  while (list->entries != nullptr) {
    path_prefix_entry *next = list->entries->next;
    std::free(list->entries->prefix);
    std::free(list->entries);
    list->entries = next;
  }
  *list = path_prefix_list{};
}

}  // namespace ovix
