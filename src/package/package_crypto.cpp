/*
 * Encrypts a package file into text of the form "base64;ownerField;runField". The data holds two
 * ciphertexts of the same plain package, one under the owner's password and one under a generated
 * run password, and the two fields locate them. encryptPackage checks that the package decodes,
 * asks for the owner password twice, builds the text and replaces the file. It then prints the run
 * password. decryptPackage parses the text, opens the owner copy and writes it back, while
 * decryptPackageForRun opens the run copy without touching the file. All prompts and messages go
 * through an ActionConsole.
 */
#include "package/package_crypto.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/file_descriptor.h"
#include "core/terminal_input.h"
#include "package/config_file.h"
#include "package/file_replace.h"
#include "vars/convert.h"

namespace korvel::package {
namespace {

// The length fields are scaled so that they do not show the copies' length.
constexpr std::int64_t kOwnerLengthFactor = 7;
// Example: with both copies 64 bytes long, the fields read 448 and 192, and parsing divides them
// back to an owner end of 64 and a run start of 64.
constexpr std::int64_t kRunLengthFactor = 3;

// Catalogue code of a value encryption failure. The catalogue has no entry
// for it, so it is reported as the unknown-code error.
constexpr std::int64_t kValueEncryptionCode = 9008;

// Asks until the answer is not empty; a terminal failure is 9003.
Result<std::string> askNonEmpty(const ActionConsole& console, std::string_view prompt,
                                std::string_view emptyMessage) {
  // An empty answer is asked again without limit; a failed terminal read is the only other way
  // out.
  while (true) {
    auto answer = console.readSecret(prompt);
    if (!answer) return Fail(9003, "", answer.error());
    if (!answer->empty()) return std::move(answer).value();
    console.logger->Print(emptyMessage, Level::kError);
  }
}

// UTF-8 characters: every byte but the continuation bytes starts one.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Continuation bytes have the form 10xxxxxx, so "héllo" counts 5 characters though it takes 6
    // bytes.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The owner's password guards a key derived without salt or stretching,
// so a short one falls to guessing quickly.
Result<std::string> askOwnerPassword(const ActionConsole& console) {
  while (true) {
    auto password = askNonEmpty(console, "Enter password: ", "password cannot be empty");
    // A password shorter than the minimum is asked again, while a terminal failure passes straight
    // out.
    if (!password || characterCount(*password) >= kMinOwnerPasswordLength) return password;
    console.logger->Print(
        fmt::format("password must have at least {} characters", kMinOwnerPasswordLength),
        Level::kError);
  }
}

// A length field's position in the data, or none when it is no decimal
// integer or points outside the data.
std::optional<std::size_t> scaledPosition(std::string_view field, std::int64_t factor,
                                          std::size_t dataSize) {
  const auto number = vars::parseInteger(field);
  if (!number) return std::nullopt;
  // Integer division truncates, so a field that is not a multiple of the factor still yields a
  // position.
  const std::int64_t position = *number / factor;
  // A position equal to the data size is accepted and gives an empty block; a negative one is
  // rejected.
  if (position < 0 || static_cast<std::uint64_t>(position) > dataSize) return std::nullopt;
  return static_cast<std::size_t>(position);
}

}  // namespace

ActionConsole terminalConsole() {
  // The actions take the console as a parameter, so their prompts, messages and value output all
  // go through these three members.
  return ActionConsole{
      .readSecret = PwdTerminal, .logger = &Logger::instance(), .outputFd = STDOUT_FILENO};
}

Result<std::string> encryptedPackageText(std::string_view plain, std::string_view ownerPassword,
                                         std::string_view runPassword) {
  // Both copies encrypt the same plain text; the owner copy comes first in the data, so its length
  // marks where it ends.
  auto ownerCopy = Encrypt(plain, keyFromPassword(ownerPassword));
  if (!ownerCopy) return Fail(9004, "", ownerCopy.error());
  auto runCopy = Encrypt(plain, keyFromPassword(runPassword));
  if (!runCopy) return Fail(9005, "", runCopy.error());

  std::string data = std::move(ownerCopy).value();
  const std::size_t ownerLength = data.size();
  data.append(*runCopy);
  SS(data);
  // The result has exactly two semicolons, as parseEncryptedPackage requires, and base64 text
  // never contains one.
  return fmt::format("{};{};{}", base64Encode(data),
                     static_cast<std::int64_t>(ownerLength) * kOwnerLengthFactor,
                     static_cast<std::int64_t>(runCopy->size()) * kRunLengthFactor);
}

Result<EncryptedPackage> parseEncryptedPackage(std::string_view content) {
  // Any other count of separators is 8081, before anything is decoded.
  if (std::count(content.begin(), content.end(), ';') != 2) return Fail(8081);
  const std::size_t first = content.find(';');
  const std::size_t second = content.find(';', first + 1);
  const std::string_view encoded = content.substr(0, first);
  const std::string_view ownerField = content.substr(first + 1, second - first - 1);
  const std::string_view runField = content.substr(second + 1);

  // The fields are checked as integers before decoding, so a non-numeric field is reported ahead
  // of a bad base64 body.
  if (!vars::parseInteger(ownerField)) return Fail(8082);
  if (!vars::parseInteger(runField)) return Fail(8083);
  auto data = base64Decode(encoded);
  if (!data) return Fail(8084, "", data.error());

  const auto ownerEnd = scaledPosition(ownerField, kOwnerLengthFactor, data->size());
  if (!ownerEnd) return Fail(8082);
  const auto runStart = scaledPosition(runField, kRunLengthFactor, data->size());
  // These reuse the codes of the integer checks, for fields that are numbers but point outside the
  // decoded data.
  if (!runStart) return Fail(8083);
  USS(*data);
  return EncryptedPackage{
      .data = std::move(data).value(), .ownerEnd = *ownerEnd, .runStart = *runStart};
}

Result<std::string> openPackageCopy(const EncryptedPackage& package, PackageCopy copy,
                                    std::string_view password) {
  const std::string_view data = package.data;
  const std::string_view block = copy == PackageCopy::kOwner ? data.substr(0, package.ownerEnd)
                                                             : data.substr(package.runStart);
  auto plain = Decrypt(block, keyFromPassword(password));
  // A wrong password surfaces here as 8085.
  if (!plain) return Fail(8085, "", plain.error());
  return std::move(plain).value();
}

Result<std::string> decryptPackageForRun(std::string_view content, std::string_view runPassword) {
  auto package = parseEncryptedPackage(content);
  if (!package) return Unexpected(std::move(package).error());
  // Reads and writes no file; the caller supplies the content.
  return openPackageCopy(*package, PackageCopy::kRun, runPassword);
}

Status encryptPackage(const inputCommand& cmd, const ActionConsole& console) {
  auto content = readFileContent(cmd.packagePath);
  if (!content) return Fail(8000, "", content.error());
  // Only a package that runs is worth encrypting.
  if (auto decoded = decodePackage(*content, cmd); !decoded) {
    return Unexpected(std::move(decoded).error());
  }
  // Prepared before any prompt, so a file or folder that cannot be written fails before the user
  // types a password.
  auto replacement = FileReplacement::prepare(cmd.packagePath);
  if (!replacement) return Fail(8079, "encryption", replacement.error());

  auto password = askOwnerPassword(console);
  if (!password) return Unexpected(std::move(password).error());
  // The confirmation has no length check of its own, but it must equal the first password.
  auto confirmation = askNonEmpty(console, "Confirm password: ", "password cannot be empty");
  if (!confirmation) return Unexpected(std::move(confirmation).error());
  if (*confirmation != *password) return Fail(8086);

  // The run password is generated rather than typed, and it is shown once, in the success message
  // below.
  auto runPassword = RandSeq(kRunPasswordLength);
  // Reported with the same code, 9005, as a failed run copy.
  if (!runPassword) return Fail(9005, "", runPassword.error());
  auto encrypted = encryptedPackageText(*content, *password, *runPassword);
  if (!encrypted) return Unexpected(std::move(encrypted).error());
  // When the commit fails, the package file keeps its plain content.
  if (auto written = replacement->commit(*encrypted); !written) {
    return Fail(8080, "encryption", written.error());
  }
  console.logger->Print(
      fmt::format("INFO: PCF encrypted succesfully. Password to execute: {}", *runPassword),
      Level::kSuccess);
  return {};
}

Status decryptPackage(const inputCommand& cmd, const ActionConsole& console) {
  auto content = readFileContent(cmd.packagePath);
  if (!content) return Fail(8000, "", content.error());
  auto package = parseEncryptedPackage(*content);
  if (!package) return Unexpected(std::move(package).error());

  auto password = console.readSecret("Enter password: ");
  if (!password) return Fail(9003, "", password.error());
  // Only the owner block is opened here; the run password is used only by decryptPackageForRun.
  auto plain = openPackageCopy(*package, PackageCopy::kOwner, *password);
  if (!plain) return Unexpected(std::move(plain).error());

  // Prepared after decryption, so a wrong password is reported even when the file could not be
  // replaced.
  auto replacement = FileReplacement::prepare(cmd.packagePath);
  if (!replacement) return Fail(8079, "decryption", replacement.error());
  // The file is replaced only once its plain text is in hand, so a failed decryption leaves it
  // encrypted.
  if (auto written = replacement->commit(*plain); !written) {
    return Fail(8080, "decryption", written.error());
  }
  console.logger->Print("INFO: package file decrypted succesfully", Level::kSuccess);
  return {};
}

Status EncryptValue(const ActionConsole& console) {
  auto value = askNonEmpty(console, "Enter value: ", "value cannot be empty");
  if (!value) return Unexpected(std::move(value).error());
  // The value is asked for once, with no confirmation.
  auto sealed = sealValue(*value);
  if (!sealed) return Fail(kValueEncryptionCode, "", sealed.error());
  // Standard output directly: the value must not reach the log file.
  writeAll(console.outputFd, fmt::format("\nEncrypted value:\n{}\n", *sealed));
  return {};
}

}  // namespace korvel::package
