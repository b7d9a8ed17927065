/*
 * Loads package documents and the connection, variable and mapping files they name, and turns
 * their bytes into typed records. readFileContent reads a file whole under a size cap.
 * decodeDocument picks TOML, YAML or JSON from an override or the path's extension, parses the
 * text into a Node and maps that Node onto a packageConfig. selectPart then keeps only the piece a
 * ConfigKind asks for. getConfigFromFile chains these steps for any kind, the read…File helpers
 * take one typed alternative out of the resulting variant, and the use…File functions replace a
 * package's lists with what those files hold.
 */
#include "package/config_file.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "package/decode.h"
#include "package/document.h"

namespace korvel::package {
namespace {

enum class Format { toml, yaml, json };

struct FileCloser {
  // Deleter for the unique_ptr in readFileContent, so the file is closed on every return,
  // including the too-large and read-error exits.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Worded like "open p.toml: no such file or directory".
std::string systemError(std::string_view operation, std::string_view path, int code) {
  // Only the first letter is lowered, so the reason reads as a clause after the colon: a message
  // starting "No such" becomes "no such". The cast to unsigned char keeps std::tolower defined for
  // bytes above 127.
  std::string reason = std::generic_category().message(code);
  if (!reason.empty()) {
    reason.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
  }
  return fmt::format("{} {}: {}", operation, path, reason);
}

// ASCII only, with every other byte kept, so the result does not depend on the locale: "YML"
// becomes "yml".
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The text after the last "." of the last path element; either slash
// separates elements, so Windows paths read the same everywhere.
std::string_view extensionOf(std::string_view path) {
  // Only the last element is searched for a dot, so a dot in a directory name is ignored:
  // "C:\cfg.d\pkg.v2.YAML" gives "YAML", "a.b/pkg" gives "", and "pkg." gives "".
  const std::size_t separator = path.find_last_of("/\\");
  const std::string_view element =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = element.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : element.substr(dot + 1);
}

Result<Format> formatNamed(std::string_view name) {
  const std::string lower = asciiLower(name);
  // The match ignores case. An empty name, meaning no extension and no override, falls back to
  // TOML. An unknown name fails with the caller's original spelling.
  if (lower.empty() || lower == "toml" || lower == "tml") return Format::toml;
  if (lower == "yaml" || lower == "yml") return Format::yaml;
  if (lower == "json") return Format::json;
  return Fail(8061, name);
}

PlainResult<Node> decodeAs(Format format, std::string_view content) {
  // The toml case leaves the switch, so TOML is also what a value outside the enum would decode
  // as.
  switch (format) {
    case Format::yaml:
      return decodeYaml(content);
    case Format::json:
      return decodeJson(content);
    case Format::toml:
      break;
  }
  return decodeToml(content);
}

Result<DecodedPackage> decodeDocument(std::string_view content, std::string_view path,
                                      ConfigKind kind, std::string_view formatOverride) {
  // Empty content is rejected before any format lookup, and the error carries the kind's name.
  if (content.empty()) return Fail(9006, configKindName(kind));
  // The override applies only to the package itself. Connection, variable and mapping files always
  // go by their extension, even when the package was read with an override.
  const bool overridden = kind == ConfigKind::mainpcf && !formatOverride.empty();
  const auto format = formatNamed(overridden ? formatOverride : extensionOf(path));
  if (!format) return Unexpected(format.error());

  auto document = decodeAs(*format, content);
  // A syntax failure and a record-mapping failure are both wrapped under one code, with the inner
  // message as the detail.
  if (!document) return Fail(8001, "", document.error());
  auto package = decodePackageConfig(*document);
  if (!package) return Fail(8001, "", package.error());
  return DecodedPackage{std::move(package).value(), std::move(document).value()};
}

// The package is taken by value so that the chosen member can be moved out and the rest dropped.
// For mapping, only the first job's mapping is kept, and a document with no jobs fails.
Result<ConfigPart> selectPart(packageConfig package, ConfigKind kind) {
  switch (kind) {
    case ConfigKind::mainpcf:
      return ConfigPart(std::move(package));
    case ConfigKind::connections:
      return ConfigPart(std::move(package.connections));
    case ConfigKind::variables:
      return ConfigPart(std::move(package.variables));
    case ConfigKind::mapping:
      if (package.jobs.empty()) return Fail(8131);
      return ConfigPart(std::move(package.jobs.front().mapping));
  }
  // Reached only for a value outside the four kinds.
  return Fail(9006, configKindName(kind));
}

template <class Part>
Result<Part> readPart(std::string_view path, ConfigKind kind) {
  // Always reads from the path with no override, so the extension decides the format. Part must be
  // the alternative selectPart returns for kind, as it is in the three callers; otherwise std::get
  // throws std::bad_variant_access.
  auto part = getConfigFromFile(std::nullopt, path, kind);
  if (!part) return Unexpected(std::move(part).error());
  return std::get<Part>(std::move(part).value());
}

}  // namespace

std::string_view configKindName(ConfigKind kind) {
  switch (kind) {
    case ConfigKind::mainpcf:
      return "mainpcf";
    case ConfigKind::connections:
      return "connections";
    case ConfigKind::variables:
      return "variables";
    case ConfigKind::mapping:
      return "mapping";
  }
  return "unknown";
}

PlainResult<std::string> readFileContent(std::string_view path) {
  const std::string name(path);
  // Binary mode keeps the bytes as stored, with no newline translation.
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) return PlainFail(systemError("open", path, errno));

  std::string content;
  std::array<char, 16 * 1024> buffer;
  // Counted as it comes: a device or a pipe has no size to ask for.
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    // Checked before appending, so content never passes the cap. A file of exactly 64 MiB is
    // accepted, but once 64 MiB minus 10 KiB has been read, the next 16 KiB chunk fails. The
    // message shows the cap as 64 << 20 >> 20 = 64.
    if (content.size() + count > kMaxConfigFileBytes) {
      return PlainFail(fmt::format("read {}: file larger than {} MiB", path, kMaxConfigFileBytes >> 20));
    }
    content.append(buffer.data(), count);
  }
  // fread returns 0 both at end of file and on error, and ferror tells the two apart; errno is
  // still the one left by the failed fread.
  if (std::ferror(file.get())) return PlainFail(systemError("read", path, errno));
  return content;
}

Result<ConfigPart> getConfigFromFile(std::optional<std::string_view> content, std::string_view path,
                                     ConfigKind kind, std::string_view formatOverride) {
  std::string fileContent;
  // The bytes read are kept in fileContent so that the view stored in content stays valid through
  // decodeDocument.
  if (!content) {
    auto read = readFileContent(path);
    if (!read) return Fail(8000, "", read.error());
    fileContent = std::move(read).value();
    content = fileContent;
  }
  auto decoded = decodeDocument(*content, path, kind, formatOverride);
  if (!decoded) return Unexpected(std::move(decoded).error());
  // Only the selected part is returned; the parsed Node is dropped here.
  return selectPart(std::move(decoded->config), kind);
}

Result<DecodedPackage> decodePackageDocument(std::string_view content, const inputCommand& cmd) {
  auto decoded = decodeDocument(content, cmd.packagePath, ConfigKind::mainpcf, cmd.packageType);
  if (!decoded) return Unexpected(std::move(decoded).error());
  // The command is set after decoding, since the document's own keys never fill inputCMD.
  decoded->config.inputCMD = cmd;
  return decoded;
}

Result<packageConfig> decodePackage(std::string_view content, const inputCommand& cmd) {
  auto decoded = decodePackageDocument(content, cmd);
  if (!decoded) return Unexpected(std::move(decoded).error());
  return std::move(decoded->config);
}

Result<packageConfig> getPackageConfig(const inputCommand& cmd) {
  const auto content = readFileContent(cmd.packagePath);
  if (!content) return Fail(8000, "", content.error());
  return decodePackage(*content, cmd);
}

Result<std::vector<connection::ConnectionsConfig>> readConnectionsFile(std::string_view path) {
  return readPart<std::vector<connection::ConnectionsConfig>>(path, ConfigKind::connections);
}

Result<std::vector<vars::VarsConfig>> readVariablesFile(std::string_view path) {
  return readPart<std::vector<vars::VarsConfig>>(path, ConfigKind::variables);
}

Result<std::vector<dataflowMapping>> readMappingFile(std::string_view path) {
  return readPart<std::vector<dataflowMapping>>(path, ConfigKind::mapping);
}

Status useConnectionsFile(packageConfig& package, std::string_view resolvedPath) {
  // An empty path succeeds without touching the package. On failure the list is left as it was,
  // because it is assigned only after a successful read.
  if (resolvedPath.empty()) return {};
  auto connections = readConnectionsFile(resolvedPath);
  if (!connections) return Unexpected(std::move(connections).error());
  package.connections = std::move(connections).value();
  return {};
}

Status useVariablesFile(packageConfig& package) {
  // Same rule as useConnectionsFile: empty means keep the package's list, and a failed read leaves
  // it unchanged.
  if (package.variables_file_path.empty()) return {};
  auto variables = readVariablesFile(package.variables_file_path);
  if (!variables) return Unexpected(std::move(variables).error());
  package.variables = std::move(variables).value();
  return {};
}

}  // namespace korvel::package
