#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "package/package_crypto.h"

namespace {

// The password the seed packages were sealed with, so that fuzzing reaches
// the stages behind authentication.
constexpr std::string_view kPassword = "fuzz-password";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvel::package::PackageCopy;
  const auto content = korvel::fuzz::asText(data, size);
  const auto package = korvel::package::parseEncryptedPackage(content);
  if (package) {
    if (package->ownerEnd > package->data.size() || package->runStart > package->data.size()) {
      __builtin_trap();  // the copies must lie inside the data
    }
    static_cast<void>(openPackageCopy(*package, PackageCopy::kOwner, kPassword));
    static_cast<void>(openPackageCopy(*package, PackageCopy::kRun, kPassword));
  }
  static_cast<void>(korvel::package::decryptPackageForRun(content, kPassword));
  return 0;
}
