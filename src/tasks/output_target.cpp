#include "tasks/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "tasks/file_util.h"
#include "vars/store.h"

namespace korvel::tasks {
namespace {

constexpr std::string_view kVariablePrefix = "variable::";

// A fresh file at `path`: a file or link already there is removed first, so
// an output never mixes with an older one and never follows an old link.
// Devices and pipes stay: an output sent to /dev/null must not remove it.
Result<FileDescriptor> createOutputFile(const std::string& path) {
  const auto exists = FileExists(path);
  if (!exists) return Fail(8011, "", exists.error());
  struct stat status {};
  if (*exists && ::lstat(path.c_str(), &status) == 0 &&
      (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
    // A file that cannot be removed shows up when it is opened below.
    (void)::unlink(path.c_str());
  }

  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return Fail(8071, "", pathError("open", path, errno));
  return file;
}

}  // namespace

bool isVariableTarget(std::string_view target) {
  return target.starts_with(kVariablePrefix);
}

std::string targetVariableName(std::string_view target) {
  const auto start = target.find("::");
  if (start == std::string_view::npos) return {};
  const auto name = target.substr(start + 2);
  return std::string(name.substr(0, name.find("::")));
}

Status saveOutputToFile(std::string_view bytes, const std::string& path) {
  auto file = createOutputFile(path);
  if (!file) return Unexpected(std::move(file).error());
  if (!writeAll(file->get(), bytes)) return Fail(8106, "", pathError("write", path, errno));
  return {};
}

Status saveOutputToVar(std::string_view bytes, std::string_view target) {
  return vars::globalVariables().UpdateVar(targetVariableName(target), std::string(bytes));
}

Status saveOutputResult(bool saveOutput, std::string_view bytes, std::string_view target) {
  if (!saveOutput) return {};
  if (isVariableTarget(target)) return saveOutputToVar(bytes, target);
  return saveOutputToFile(bytes, std::string(target));
}

Status saveOutputToFileBuffer(const BodyReader& body, const std::string& path) {
  auto file = createOutputFile(path);
  if (!file) return Unexpected(std::move(file).error());
  std::array<char, 64 * 1024> chunk{};
  while (true) {
    const auto read = body(chunk);
    if (!read) return Fail(8106, "", read.error());
    if (*read == 0) return {};
    if (!writeAll(file->get(), std::string_view(chunk.data(), *read))) {
      return Fail(8106, "", pathError("write", path, errno));
    }
  }
}

Status saveOutputToVarBuffer(const BodyReader& body, std::string_view target) {
  std::string text;
  std::array<char, 64 * 1024> chunk{};
  while (true) {
    const auto read = body(chunk);
    if (!read) return Fail(8019, "", read.error());
    if (*read == 0) break;
    text.append(chunk.data(), *read);
  }
  return saveOutputToVar(text, target);
}

}  // namespace korvel::tasks
