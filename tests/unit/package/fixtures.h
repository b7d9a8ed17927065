/*
 * Header-only helpers that find test fixture files in a folder beside this header and read one
 * whole into a string.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvel::package::fixtures {

inline std::filesystem::path fixturePath(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

inline std::string fixtureText(const std::string& name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace korvel::package::fixtures
