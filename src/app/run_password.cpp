/*
 * Resolves the run password from the command line, standard input or the environment, and blanks
 * secret values in place inside main's argv.
 */
#include "app/run_password.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/terminal_input.h"
#include "package/package_crypto.h"

namespace korvel::app {

Result<std::string> resolveRunPassword(const std::string& fromCommandLine,
                                       std::string_view packageContent) {
  if (fromCommandLine == kPasswordFromStdin) {
    auto line = isatty(STDIN_FILENO) ? PwdTerminal("Run password:") : readHiddenLine(STDIN_FILENO);
    if (!line) return Unexpected(FormatError(9003, "", line.error()));
    return std::move(line).value();
  }
  if (!fromCommandLine.empty()) return fromCommandLine;
  const char* fromEnvironment = std::getenv(kRunPasswordVariable);
  // The environment password is passed on only when the content parses as an encrypted package;
  // otherwise the result is an empty password.
  if (fromEnvironment == nullptr || !package::parseEncryptedPackage(packageContent)) return std::string();
  return std::string(fromEnvironment);
}

void wipeArguments(char** argv, int argc, std::span<const ArgumentSecret> secrets) {
  for (const auto& secret : secrets) {
    // The +1 skips the program name, because a secret's index leaves it out.
    const auto index = secret.index + 1;
    if (index >= static_cast<std::size_t>(argc)) continue;
    char* argument = argv[index];
    const std::size_t length = std::strlen(argument);
    if (secret.offset >= length) continue;
    char* value = argument + secret.offset;
    const std::size_t valueLength = length - secret.offset;
    // The whole value is zeroed before up to three stars are written. A 7-character value becomes
    // "***" and four NULs, while a 2-character value becomes "**".
    std::memset(value, '\0', valueLength);
    std::memset(value, '*', std::min<std::size_t>(3, valueLength));
  }
}

}  // namespace korvel::app
