/*
 * Tests the graph action end to end. A fixture writes a small three-job package into a scratch
 * folder and builds an input command around it. Each test then calls graph with a gzip-compressed
 * script library and reads back the HTML page written to the output path. The checks cover the
 * inlined library, one diagram statement per workflow and the start-workflow override. They also
 * check that each tested failure leaves an existing page unchanged.
 */
#include "graph/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "package/scratch_folder.h"

namespace korvel::graph {
namespace {

using package::testing::ScratchFolder;
using ::testing::HasSubstr;

// gzip of "window.Viz = {};"
constexpr std::array<unsigned char, 36> kTinyLibrary = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x2b, 0xcf,
    0xcc, 0x4b, 0xc9, 0x2f, 0xd7, 0x0b, 0xcb, 0xac, 0x52, 0xb0, 0x55, 0xa8,
    0xae, 0xb5, 0x06, 0x00, 0xa6, 0x0c, 0xca, 0xa4, 0x10, 0x00, 0x00, 0x00};

// The start workflow runs extract and then the group grp, whose own workflow is load. Because grp
// has a name, the main diagram shows it as Nightly, and grp also gets a diagram of its own.
constexpr const char* kPackage = R"(exec_workflow = "extract:grp"

[[jobs]]
id = "extract"
type = "delay"

[[jobs]]
id = "grp"
name = "Nightly"
type = "jobsgroup"
exec_workflow = "load"

[[jobs]]
id = "load"
type = "delay"
)";

// Each test gets a fresh ScratchFolder. command rewrites p.toml on every call, so several commands
// in one test share the same package file.
class GraphAction : public ::testing::Test {
 protected:
  package::inputCommand command(const std::string& output = "graph.html") const {
    package::inputCommand cmd;
    cmd.packagePath = folder.write("p.toml", kPackage);
    // An empty output name gives an empty graphFilePath rather than the folder path itself, which
    // the unopenable-output test relies on.
    cmd.graphFilePath = output.empty() ? "" : (folder / output).string();
    return cmd;
  }

  ScratchFolder folder;
};

TEST_F(GraphAction, WritesTheLibraryAndOneDiagramPerWorkflow) {
  // Filling the page with 100000 characters first shows that the new page replaces the whole file
  // rather than overwriting only its start.
  folder.write("graph.html", std::string(100000, 'x'));
  const auto drawn = graph(command(), kTinyLibrary);
  ASSERT_TRUE(drawn) << drawn.error().message;
  const std::string page = folder.read("graph.html");
  EXPECT_THAT(page, HasSubstr("<script>window.Viz = {};</script>"));
  // The start workflow is stored under the key 'main g'. The group appears there by its name,
  // joined by a thick stage edge, and its href lets the page switch to grp's own diagram.
  EXPECT_THAT(page, HasSubstr("graphs['main g'] = {title: 'Main workflow',\ngraph:`digraph"));
  EXPECT_THAT(page, HasSubstr("\t\"extract\" -> \"Nightly\" [penwidth=\"3\"];\n"));
  EXPECT_THAT(page, HasSubstr("href=\"?n=grp\""));
  EXPECT_THAT(page, HasSubstr("graphs['grp'] = {title: 'Group: Nightly',\ngraph:`digraph"));
  EXPECT_EQ(page.find(std::string(10, 'x')), std::string::npos) << "old content kept";
}

TEST_F(GraphAction, WorkflowOptionReplacesTheStartWorkflow) {
  auto cmd = command();
  // The command's execWorkflow takes priority over the package's exec_workflow, so the main
  // diagram holds only load.
  cmd.execWorkflow = "load";
  ASSERT_TRUE(graph(cmd, kTinyLibrary));
  const std::string page = folder.read("graph.html");
  // The main diagram's template literal ends at the first backtick-brace, so cutting there keeps
  // extract in other diagrams out of the check.
  const std::string main = page.substr(page.find("graphs['main g']"));
  EXPECT_THAT(main.substr(0, main.find("`}")), HasSubstr("\"load\" [shape=\"box\"]"));
  EXPECT_THAT(main.substr(0, main.find("`}")), ::testing::Not(HasSubstr("extract")));
}

TEST_F(GraphAction, FailuresKeepTheOldPage) {
  const std::array<unsigned char, 4> damaged = {0x1f, 0x8b, 0x08, 0x00};
  // Flipping all bits of one byte keeps the stream at full length but makes it unreadable. The
  // damaged array, by contrast, is cut short after four bytes.
  const std::array<unsigned char, 36> corrupt = [] {
    auto bytes = kTinyLibrary;
    bytes[12] ^= 0xFF;
    return bytes;
  }();
  auto badWorkflow = command();
  // The second ID of this stage contains a space, which the action rejects with code 8092.
  badWorkflow.execWorkflow = "extract,bad id";
  auto missingPackage = command();
  missingPackage.packagePath = (folder / "none.toml").string();

  const struct {
    const char* what;
    package::inputCommand cmd;
    // An empty span is the case of a build with no library, reported as 9007.
    std::span<const unsigned char> library;
    std::int64_t code;
    // Messages are matched only as a prefix. The gzip cases check just the fixed wording, and the
    // missing-package case, with an empty prefix, checks only its code.
    std::string message;
  } cases[] = {
      {"no library in the build",
       command(),
       {},
       9007,
       "error reading viz lib - this build has no script library for the graph page"},
      {"truncated library", command(), damaged, 9007, "error reading viz lib - gzip: "},
      {"corrupt library", command(), corrupt, 9007, "error reading viz lib - gzip: "},
      {"invalid start workflow", badWorkflow, kTinyLibrary, 8092,
       "error with job ID - invalid ID for Job ID \"bad id\""},
      {"missing package", missingPackage, kTinyLibrary, 8000, ""},
  };
  for (const auto& c : cases) {
    // The old page is rewritten before every case, so one case's result cannot hide another's.
    folder.write("graph.html", "old page");
    const auto drawn = graph(c.cmd, c.library);
    ASSERT_FALSE(drawn) << c.what;
    EXPECT_EQ(drawn.error().code, c.code) << c.what;
    EXPECT_THAT(drawn.error().message, ::testing::StartsWith(c.message)) << c.what;
    EXPECT_EQ(folder.read("graph.html"), "old page") << c.what;
  }
}

TEST_F(GraphAction, AnUnopenableOutputIs8123) {
  // Both an empty path and a path inside a folder that does not exist fail to open with 8123. The
  // path appears twice in the message: once in the action's wording and once in the open error.
  for (const std::string output : {"", "no/such/folder/graph.html"}) {
    const auto cmd = command(output);
    const auto drawn = graph(cmd, kTinyLibrary);
    ASSERT_FALSE(drawn) << output;
    EXPECT_EQ(drawn.error().code, 8123);
    EXPECT_EQ(drawn.error().message, "error opening graph file \"" + cmd.graphFilePath +
                                         "\" - open " + cmd.graphFilePath +
                                         ": no such file or directory");
  }
}

}  // namespace
}  // namespace korvel::graph
