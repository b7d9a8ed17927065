#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/scratch_folder.h"
#include "vars/store.h"

namespace korvel::tasks::testing {

using package::testing::ScratchFolder;

// Jobs read their `_var` settings from the process-wide store.
inline void useVariables(std::vector<vars::VarsConfig> declared) {
  ASSERT_TRUE(vars::globalVariables().GetVars({}, declared, {}).ok());
}

inline vars::VarsConfig variable(std::string name, std::string type, std::string value) {
  return {.Name = std::move(name), .Type = std::move(type), .Value = std::move(value)};
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline mode_t permissions(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

inline mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Every path below `root`, relative and sorted; directories end in "/".
inline std::vector<std::string> treeOf(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    auto name = entry.path().lexically_relative(root).string();
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A file name longer than any file system accepts: its status query fails
// with an error other than "does not exist", even for root.
inline std::string tooLongName() {
  return std::string(300, 'n');
}

}  // namespace korvel::tasks::testing
