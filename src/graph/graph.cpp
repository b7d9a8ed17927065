/*
 * Runs the graph action. It loads the package config, decrypting it first when a password is
 * given, and gathers the start workflow plus each inner workflow as diagrams. Each diagram is
 * rendered through one shared WorkflowGraph into a script statement. Only after the output file is
 * open and the library is decompressed is the file emptied and the whole page written, so an
 * earlier failure leaves the old page in place.
 */
#include "graph/graph.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "graph/page.h"
#include "graph/workflow_graph.h"
#include "package/config_file.h"
#include "package/job_tables.h"
#include "package/package_crypto.h"

namespace korvel::graph {
namespace {

// The error code for an output file that cannot be opened or written.
constexpr std::int64_t kGraphFileCode = 8123;

Result<package::packageConfig> readPackage(const package::inputCommand& command) {
  // Without a password, the config is read straight from the package.
  if (command.password.empty()) return package::getPackageConfig(command);
  const auto content = package::readFileContent(command.packagePath);
  // A package file that cannot be read fails with code 8000, carrying the read error.
  if (!content) return Fail(8000, "", content.error());
  const auto plain = package::decryptPackageForRun(*content, command.password);
  if (!plain) return Unexpected(plain.error());
  return package::decodePackage(*plain, command);
}

std::string generateGraph(const workflows& diagram, WorkflowGraph& model) {
  return diagramStatement(diagram.id, diagram.title, model.dotText(diagram.workflow));
}

}  // namespace

Status graph(const package::inputCommand& command, std::span<const unsigned char> library) {
  const auto config = readPackage(command);
  if (!config) return Unexpected(config.error());

  // The -w workflow, when given, replaces the package's exec_workflow.
  const std::string& start =
      command.execWorkflow.empty() ? config->exec_workflow : command.execWorkflow;
  if (auto valid = package::CheckJobsID(start); !valid) return Fail(8092, "", valid.error());
  // The start diagram comes first under the key "main g", which the page draws when the address
  // names no diagram.
  std::vector<workflows> diagrams{{"main g", "Main workflow", start}};
  for (auto& inner : innerWorkflows(config->jobs)) diagrams.push_back(std::move(inner));

  // One model serves every diagram; dotText clears its per-diagram marks on each call.
  WorkflowGraph model(config->jobs);
  std::string statements;
  for (const auto& diagram : diagrams) statements += generateGraph(diagram, model);

  const std::string& path = command.graphFilePath;
  // The file is opened without O_TRUNC, so opening alone keeps its old content.
  const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return Fail(kGraphFileCode, path, pathError("open", path, errno));
  auto libraryText = readGraphLib(library);
  if (!libraryText) return Unexpected(std::move(libraryText).error());
  // Emptied only now, so a failure above leaves the old page. A file that
  // cannot be truncated (a pipe, a terminal) is written all the same.
  [[maybe_unused]] const int emptied = ::ftruncate(file.get(), 0);
  if (!writeAll(file.get(), pageText(*libraryText, statements))) {
    return Fail(kGraphFileCode, path, pathError("write", path, errno));
  }
  return {};
}

}  // namespace korvel::graph
