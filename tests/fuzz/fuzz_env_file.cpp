#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "package/env_file.h"

namespace {

// A fixed outside environment: reading the real one would make runs differ.
std::optional<std::string> lookup(std::string_view name) {
  if (name == "HOME") return "/home/fuzz";
  if (name == "EMPTY") return "";
  if (name == "NESTED") return "${HOME}/$EMPTY";
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = korvel::package::parseEnvFile(korvel::fuzz::asText(data, size), lookup);
  if (!entries) return 0;
  for (const auto& [key, value] : *entries) {
    if (key.empty()) __builtin_trap();  // a parsed entry always has a name
  }
  return 0;
}
