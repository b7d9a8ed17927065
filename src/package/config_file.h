#pragma once

// Reading the package file and the connection, variable and mapping files it
// may name. All of them are package documents in TOML, YAML or JSON.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connection/connections_config.h"
#include "core/error.h"
#include "package/document.h"
#include "package/model.h"
#include "vars/vars_config.h"

namespace korvel::package {

// Which part of a document a caller wants.
enum class ConfigKind { mainpcf, connections, variables, mapping };

std::string_view configKindName(ConfigKind kind);

// The part selected by a ConfigKind, in the order of its values: the whole
// package, its `connections`, its `variables`, or the `mapping` of its first job.
using ConfigPart = std::variant<packageConfig, std::vector<connection::ConnectionsConfig>,
                                std::vector<vars::VarsConfig>, std::vector<dataflowMapping>>;

// Decodes `content`, or the file at `path` when no content is given, and
// returns the part `kind` selects. The format is `formatOverride` for the
// package itself when set, else the extension of `path` (TOML when it has
// none).
Result<ConfigPart> getConfigFromFile(std::optional<std::string_view> content, std::string_view path,
                                     ConfigKind kind, std::string_view formatOverride = {});

// Reads the package file named on the command line and decodes it.
Result<packageConfig> getPackageConfig(const inputCommand& cmd);

// The decoded package with the document it came from, whose keys and lines
// a check can still look at.
struct DecodedPackage {
  packageConfig config;
  Node document;
};

Result<DecodedPackage> decodePackageDocument(std::string_view content, const inputCommand& cmd);

// Decodes package content already read (and decrypted when it had to be).
Result<packageConfig> decodePackage(std::string_view content, const inputCommand& cmd);

// The most a package, connection, variable, mapping, environment or query
// file may hold: each is read whole into memory.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{64} << 20;

// The whole file, up to kMaxConfigFileBytes; the error is the system's, such
// as "open p.toml: no such file or directory", or says the file is too large.
PlainResult<std::string> readFileContent(std::string_view path);

// The lists of the external files; each file's format follows its extension.
Result<std::vector<connection::ConnectionsConfig>> readConnectionsFile(std::string_view path);
Result<std::vector<vars::VarsConfig>> readVariablesFile(std::string_view path);
Result<std::vector<dataflowMapping>> readMappingFile(std::string_view path);

// Replace the package's own lists when a file is named: the connections file
// path is passed already resolved from its `_var` twin; the variables file is
// `variables_file_path`. An empty path keeps the package's list.
Status useConnectionsFile(packageConfig& package, std::string_view resolvedPath);
Status useVariablesFile(packageConfig& package);

}  // namespace korvel::package
