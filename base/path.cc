/*
 * Tidies the slashes in a copy of the path.
 */
#include "base/path.h"

#include "base/string_util.h"

namespace base {
namespace path {

std::string normalizePath(const std::string& path) {
  std::string result = path;
  ReplaceSubstringsAfterOffset(&result, 0, "//", "/");
  // Runs after the collapse, so "//" is already "/" here and stays.
  if (result.size() >= 2 && result[result.size() - 1] == '/') {
    result.erase(result.size() - 1);
  }
  return result;
}

}  // namespace path
}  // namespace base
