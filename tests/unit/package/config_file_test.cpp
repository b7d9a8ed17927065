/*
 * Tests how package and side files are read. getConfigFromFile picks a decoder from the file
 * extension or a format override, then returns the part of the document that its ConfigKind asks
 * for. getPackageConfig, decodePackage and the connections, variables and mapping file helpers
 * build on it. Failures are checked by both numeric code and message.
 */
#include "package/config_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

namespace korvel::package {
namespace {

using fixtures::fixturePath;

std::string fixture(const std::string& name) {
  return fixturePath(name).string();
}

// Tells which decoder `path` and `formatOverride` select by trying one
// sample document per format. A JSON document is also YAML, so YAML accepts
// two of the samples.
std::string selectedFormat(std::string_view path, std::string_view formatOverride,
                           ConfigKind kind = ConfigKind::mainpcf) {
  // Only success is checked here, so any decode of the sample counts as accepted, whatever it
  // yields.
  const auto accepts = [&](std::string_view sample) {
    return getConfigFromFile(sample, path, kind, formatOverride).ok();
  };
  const bool toml = accepts(R"(exec_workflow = "w")");
  const bool yaml = accepts("exec_workflow: w");
  const bool json = accepts(R"({"exec_workflow": "w"})");
  // Any other mix, such as no sample accepted at all, gives none, which no case expects.
  if (toml && !yaml && !json) return "toml";
  if (!toml && yaml && json) return "yaml";
  if (!toml && !yaml && json) return "json";
  return "none";
}

// The extension is matched without regard to letter case and only after the last / or \. So a dot
// in a folder name, no extension at all or a bare trailing dot falls back to TOML. A non-empty
// override, in any letter case, replaces the extension.
TEST(GetConfigFromFile, FormatFollowsTheExtensionOrTheOverride) {
  const struct {
    const char* path;
    const char* formatOverride;
    const char* format;
  } cases[] = {
      {"pkg.toml", "", "toml"},
      {"pkg.TOML", "", "toml"},
      {"pkg.tml", "", "toml"},
      {"pkg", "", "toml"},
      {"pkg.", "", "toml"},
      {"dir.v2/pkg", "", "toml"},
      {"C:\\conf.yaml\\pkg", "", "toml"},
      {"pkg.yml", "", "yaml"},
      {"pkg.Yaml", "", "yaml"},
      {"pkg.json", "", "json"},
      {"dir\\pkg.JSON", "", "json"},
      {"pkg.txt", "JSON", "json"},
      {"pkg", "json", "json"},
      {"pkg.json", "toml", "toml"},
      {"pkg.toml", "YML", "yaml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectedFormat(c.path, c.formatOverride), c.format)
        << c.path << " -fmt " << c.formatOverride;
  }
}

// For connections and variables files the override is ignored and only the extension decides.
TEST(GetConfigFromFile, OverrideAppliesToThePackageOnly) {
  EXPECT_EQ(selectedFormat("c.json", "yaml", ConfigKind::connections), "json");
  EXPECT_EQ(selectedFormat("v.toml", "json", ConfigKind::variables), "toml");
}

// The message names the text after the last dot, keeping its letter case. A bad override is named
// even when the extension itself is valid.
TEST(GetConfigFromFile, UnknownFormatIs8061NamingIt) {
  const struct {
    const char* path;
    const char* formatOverride;
    const char* message;
  } cases[] = {
      {"pkg.txt", "", "invalid package type format txt"},
      {"dir/pkg.TXT", "", "invalid package type format TXT"},
      {"pkg.tar.gz", "", "invalid package type format gz"},
      {".hidden", "", "invalid package type format hidden"},
      {"pkg.toml", "xml", "invalid package type format xml"},
  };
  for (const auto& c : cases) {
    const auto part =
        getConfigFromFile("exec_workflow = \"w\"", c.path, ConfigKind::mainpcf, c.formatOverride);
    ASSERT_FALSE(part) << c.path;
    EXPECT_EQ(part.error(), (ErrorFmt{8061, c.message})) << c.path;
  }
}

// Empty content fails with 9006 for every kind, and the message names that kind. An empty file
// read through readConnectionsFile gives the same message.
TEST(GetConfigFromFile, EmptyContentIs9006NamingTheKind) {
  for (const auto kind :
       {ConfigKind::mainpcf, ConfigKind::connections, ConfigKind::variables, ConfigKind::mapping}) {
    const auto part = getConfigFromFile("", "pkg.toml", kind);
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error(),
              (ErrorFmt{9006, "internal error getting getConfigFromFile type - \"" +
                                  std::string(configKindName(kind)) + "\" not defined"}));
  }
  const auto emptyFile = readConnectionsFile(fixture("empty.toml"));
  ASSERT_FALSE(emptyFile);
  EXPECT_EQ(emptyFile.error().message,
            "internal error getting getConfigFromFile type - \"connections\" not defined");
}

// Syntax errors carry the parser's own wording after the prefix. Type errors give the field path
// and the kinds expected and found, worded the same in each format.
TEST(GetConfigFromFile, DecodingFailuresAre8001) {
  const struct {
    const char* path;
    const char* content;
    const char* message;  // empty: a syntax error, worded by the parser
  } cases[] = {
      {"p.toml", "exec_workflow = ", ""},
      {"p.yaml", "jobs: [a", ""},
      {"p.json", "{\"jobs\": [}", ""},
      {"p.toml", "[[jobs]]\ntimeout = \"5\"",
       "jobs[0].timeout: expected an integer, found a string"},
      {"p.yaml", "jobs:\n  - timeout: five",
       "jobs[0].timeout: expected an integer, found a string"},
      {"p.json", R"({"jobs": [{"timeout": 5.0}]})",
       "jobs[0].timeout: expected an integer, found a float"},
  };
  for (const auto& c : cases) {
    const auto part = getConfigFromFile(c.content, c.path, ConfigKind::mainpcf);
    ASSERT_FALSE(part) << c.content;
    EXPECT_EQ(part.error().code, 8001) << c.content;
    const std::string prefix = "error reading PCF - ";
    // An empty expected message marks a syntax case, where only a non-empty text after the prefix
    // is required.
    if (*c.message) {
      EXPECT_EQ(part.error().message, prefix + c.message);
    } else {
      EXPECT_TRUE(part.error().message.starts_with(prefix)) << part.error().message;
      EXPECT_GT(part.error().message.size(), prefix.size()) << c.content;
    }
  }
}

// One TOML document holds all four parts, and each kind picks its own. Mapping is taken from
// inside the jobs array.
TEST(GetConfigFromFile, SelectsThePartOfItsKind) {
  constexpr std::string_view content = R"(
variables = [{ name = "v" }]
connections = [{ id = "c" }]
[[jobs]]
id = "j"
mapping = [{ column_source = "a" }]
)";
  const auto whole = getConfigFromFile(content, "p.toml", ConfigKind::mainpcf);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::get<packageConfig>(*whole).jobs.at(0).id, "j");

  const auto connections = getConfigFromFile(content, "p.toml", ConfigKind::connections);
  ASSERT_TRUE(connections);
  // The result is a variant whose held type follows the kind; std::get throws bad_variant_access
  // if another type is held.
  EXPECT_EQ(std::get<std::vector<connection::ConnectionsConfig>>(*connections).at(0).id, "c");

  const auto variables = getConfigFromFile(content, "p.toml", ConfigKind::variables);
  ASSERT_TRUE(variables);
  EXPECT_EQ(std::get<std::vector<vars::VarsConfig>>(*variables).at(0).Name, "v");

  const auto mapping = getConfigFromFile(content, "p.toml", ConfigKind::mapping);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(std::get<std::vector<dataflowMapping>>(*mapping).at(0).column_source, "a");
}

// The mapping kind needs a jobs array with at least one job. A top-level mapping key and an empty
// jobs array both give 8131.
TEST(GetConfigFromFile, MappingWithoutJobsIs8131) {
  for (const char* content : {R"({"mapping": [{"column_source": "a"}]})", R"({"jobs": []})"}) {
    const auto part = getConfigFromFile(content, "m.json", ConfigKind::mapping);
    ASSERT_FALSE(part) << content;
    EXPECT_EQ(part.error(), (ErrorFmt{8131, "mapping should be defined inside jobs object"}));
  }
}

// The YAML fixture is chosen by its extension, and the command is stored in inputCMD unchanged.
TEST(GetPackageConfig, ReadsDecodesAndKeepsTheCommandLine) {
  inputCommand cmd;
  cmd.packagePath = fixture("package.yaml");
  cmd.execWorkflow = "load";
  cmd.variables = {{"limit", "3"}};
  const auto package = getPackageConfig(cmd);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->inputCMD, cmd);
  EXPECT_EQ(package->exec_workflow, "extract:load,notify");
  EXPECT_EQ(package->jobs.size(), 3u);
}

// package.txt fails as an unknown format until packageType names one.
TEST(GetPackageConfig, FormatOptionReadsAnyFileName) {
  inputCommand cmd;
  cmd.packagePath = fixture("package.txt");
  EXPECT_EQ(getPackageConfig(cmd).error().code, 8061);
  cmd.packageType = "toml";
  const auto package = getPackageConfig(cmd);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->exec_workflow, "a");
}

// The message adds the system error. A directory gives a read error rather than an open error.
TEST(GetPackageConfig, UnreadableFileIs8000WithTheSystemError) {
  inputCommand cmd;
  cmd.packagePath = fixture("missing.toml");
  EXPECT_EQ(getPackageConfig(cmd).error(),
            (ErrorFmt{8000, "error opening PCF - open " + cmd.packagePath +
                                ": no such file or directory"}));
  cmd.packagePath = fixturePath("").string();
  EXPECT_EQ(getPackageConfig(cmd).error(),
            (ErrorFmt{8000, "error opening PCF - read " + cmd.packagePath + ": is a directory"}));
}

TEST(GetPackageConfig, EmptyFileIs9006NamingMainpcf) {
  inputCommand cmd;
  cmd.packagePath = fixture("empty.toml");
  EXPECT_EQ(
      getPackageConfig(cmd).error(),
      (ErrorFmt{9006, "internal error getting getConfigFromFile type - \"mainpcf\" not defined"}));
}

// decodePackage takes the content directly. The command's path only selects the format, and the
// command, password included, is kept in inputCMD.
TEST(DecodePackage, UsesThePathForTheFormatAndKeepsTheCommandLine) {
  inputCommand cmd;
  cmd.packagePath = "encrypted.json";
  cmd.password = "secret";
  const auto package = decodePackage(R"({"exec_workflow": "w"})", cmd);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->exec_workflow, "w");
  EXPECT_EQ(package->inputCMD, cmd);
}

// An empty path leaves the package's own connections as they are. A file replaces them all, so own
// is gone rather than kept alongside.
TEST(ExternalFiles, ConnectionsFileReplacesThePackageConnections) {
  packageConfig package;
  package.connections.push_back(connection::ConnectionsConfig{.id = "own"});

  ASSERT_TRUE(useConnectionsFile(package, ""));
  ASSERT_EQ(package.connections.size(), 1u);

  ASSERT_TRUE(useConnectionsFile(package, fixture("connections.yml")));
  ASSERT_EQ(package.connections.size(), 2u);
  const auto& csv = package.connections[0];
  EXPECT_EQ(csv.id, "csv_in");
  EXPECT_EQ(csv.delimiter, ";");
  const auto& smtp = package.connections[1];
  EXPECT_EQ(smtp.port, 587);
  EXPECT_EQ(smtp.password_encrypted_var, "SMTP_PASS");
  EXPECT_TRUE(smtp.skip_cert_verification);
}

TEST(ExternalFiles, VariablesFileReplacesThePackageVariables) {
  packageConfig package;
  package.variables.push_back(vars::VarsConfig{.Name = "own"});
  // useVariablesFile reads from the package's variables_file_path. While that is empty, nothing
  // changes.
  ASSERT_TRUE(useVariablesFile(package));
  ASSERT_EQ(package.variables.size(), 1u);

  package.variables_file_path = fixture("variables.json");
  ASSERT_TRUE(useVariablesFile(package));
  EXPECT_EQ(package.variables,
            (std::vector<vars::VarsConfig>{
                vars::VarsConfig{.Name = "region", .Type = "string", .Value = "north"},
                vars::VarsConfig{.Name = "debug", .Type = "bool", .Value = "true"},
            }));
}

TEST(ExternalFiles, MappingFileGivesTheFirstJobsMapping) {
  // The upper-case .TML extension still selects TOML.
  const auto mapping = readMappingFile(fixture("mapping.TML"));
  ASSERT_TRUE(mapping) << mapping.error().message;
  EXPECT_EQ(*mapping,
            (std::vector<dataflowMapping>{
                dataflowMapping{.column_source = "a", .column_destination = "A"},
                dataflowMapping{
                    .column_source = "now", .column_destination = "B", .source_is_variable = true},
            }));
  // A mapping file without jobs fails with the same 8131 as in-memory content.
  EXPECT_EQ(readMappingFile(fixture("mapping_without_jobs.json")).error().code, 8131);
}

TEST(ExternalFiles, FailuresKeepTheirCodes) {
  packageConfig package;
  package.connections.push_back(connection::ConnectionsConfig{.id = "own"});
  // A failed read leaves the existing connections in place.
  const auto missing = useConnectionsFile(package, fixture("missing.yml"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 8000);
  EXPECT_EQ(package.connections.at(0).id, "own");

  // Each reader passes on the code of the step that failed: 8061 for an unknown extension and 8000
  // for a missing file.
  EXPECT_EQ(readVariablesFile(fixture("package.txt")).error().code, 8061);
  EXPECT_EQ(readConnectionsFile(fixture("missing.yml")).error().code, 8000);
}

}  // namespace
}  // namespace korvel::package
