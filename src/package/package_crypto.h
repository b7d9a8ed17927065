#pragma once

// Encrypted packages and the three command-line actions around them.
//
// An encrypted package file is one line of ASCII text with three fields
// separated by ";": the Base64 of the shuffled owner copy followed by the run
// copy (each a sealed block of the whole plain package), the owner copy's
// length times 7, and the run copy's length times 3. The owner's password
// turns the file back into a plain package; the generated run password only
// runs it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/logger.h"
#include "package/model.h"

namespace korvel::package {

// What the actions talk to. The terminal console prompts on standard output
// and reads hidden lines from standard input; tests hand in their own.
struct ActionConsole {
  std::function<PlainResult<std::string>(std::string_view prompt)> readSecret;
  Logger* logger = nullptr;
  int outputFd = 1;  // where -ev writes the encrypted value
};

ActionConsole terminalConsole();

// Length of the generated run password.
inline constexpr std::size_t kRunPasswordLength = 20;
// The shortest owner password `-en` accepts, in characters.
inline constexpr std::size_t kMinOwnerPasswordLength = 12;

// The encrypted file of `plain`: the owner copy under `ownerPassword`
// (failure 9004) and the run copy under `runPassword` (failure 9005).
Result<std::string> encryptedPackageText(std::string_view plain, std::string_view ownerPassword,
                                         std::string_view runPassword);

// An encrypted package file taken apart, the data already unshuffled.
struct EncryptedPackage {
  std::string data;          // owner copy followed by run copy
  std::size_t ownerEnd = 0;  // the owner copy is data[0, ownerEnd)
  std::size_t runStart = 0;  // the run copy is data[runStart, end)
};

// Reads the three fields. Not three fields: 8081; a length that is not a
// decimal integer or points outside the data: 8082 (owner) or 8083 (run);
// bad Base64: 8084.
Result<EncryptedPackage> parseEncryptedPackage(std::string_view content);

enum class PackageCopy { kOwner, kRun };

// Opens one copy with its password; a wrong password or damaged data is 8085.
Result<std::string> openPackageCopy(const EncryptedPackage& package, PackageCopy copy,
                                    std::string_view password);

// The plain package of an encrypted file's content, opened with the run
// password. Kept in memory only.
Result<std::string> decryptPackageForRun(std::string_view content, std::string_view runPassword);

// Action -en: encrypts the package named by -f in place after asking for the
// owner's password twice, and shows the run password.
Status encryptPackage(const inputCommand& cmd, const ActionConsole& console);

// Action -de: turns the encrypted package named by -f back into the plain
// package, with the owner's password.
Status decryptPackage(const inputCommand& cmd, const ActionConsole& console);

// Action -ev: asks for a value and writes its encrypted form, for a key with
// the suffix "_encrypted".
Status EncryptValue(const ActionConsole& console);

}  // namespace korvel::package
