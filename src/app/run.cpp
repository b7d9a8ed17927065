#include "app/run.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_line.h"
#include "app/header.h"
#include "app/load_package.h"
#include "app/package_check.h"
#include "app/progress_reporter.h"
#include "app/run_password.h"
#include "core/file_descriptor.h"
#include "core/logger.h"
#include "core/measure_time.h"
#include "core/stop_signal.h"
#include "dataflow/dataflow.h"
#include "engine/job_types.h"
#include "engine/workflow_runner.h"
#include "expr/engine.h"
#include "graph/graph.h"
#include "package/config_file.h"
#include "package/job_tables.h"
#include "package/package_crypto.h"
#include "vars/store.h"

namespace korvel::app {
namespace {

constexpr std::int64_t kCommandLineError = 1;
// How long a stop signal waits for the run to end on its own (a dataflow
// ends at its next row) before the process ends anyway.
constexpr std::chrono::seconds kStopGrace{5};

// Prints a fatal error as "ERROR: code %d -> %s" and gives its code.
std::int64_t checkError(const ErrorFmt& error) {
  Logger::instance().Print(fmt::format("ERROR: code {} -> {}", error.code, error.message),
                           Level::kError);
  return error.code;
}

// The code an action ends the process with: 0, or its failure's code after
// the failure was printed.
std::int64_t actionOutcome(const Status& outcome) {
  return outcome ? 0 : checkError(outcome.error());
}

std::int64_t runAction(Action action, const package::inputCommand& command) {
  switch (action) {
    case Action::kHelp:
      writeAll(STDOUT_FILENO, helpListing());
      return 0;
    case Action::kEncrypt:
      return actionOutcome(package::encryptPackage(command, package::terminalConsole()));
    case Action::kDecrypt:
      return actionOutcome(package::decryptPackage(command, package::terminalConsole()));
    case Action::kEncryptValue:
      return actionOutcome(package::EncryptValue(package::terminalConsole()));
    case Action::kGraph:
      if (auto drawn = graph::graph(command); !drawn) return checkError(drawn.error());
      Logger::instance().Print("graph generated", Level::kSuccess);
      return 0;
    case Action::kVersion:
      writeAll(STDOUT_FILENO, versionText());
      return 0;
    case Action::kNone:
    case Action::kCheck:
    case Action::kListJobs:
      break;
  }
  return 0;
}

// Loads everything the run needs, in start-up order; the first failure ends it.
Result<package::JobTables> loadPackage(package::packageConfig& config) {
  if (auto s = loadEnvFile(config); !s) return Unexpected(std::move(s).error());
  loadNumCPU(config);
  loadGCPercent(config);
  if (auto s = loadVars(config); !s) return Unexpected(std::move(s).error());
  if (auto s = loadLog(config); !s) return Unexpected(std::move(s).error());
  if (auto s = loadConnections(config); !s) return Unexpected(std::move(s).error());
  return package::JobTables::build(config.jobs);
}

// --listjobs: the job IDs of the package, one a line, for shell completion.
std::int64_t listJobs(package::inputCommand& command) {
  auto decoded = readPackage(command);
  if (!decoded) return decoded.error();
  std::string ids;
  for (const auto& job : decoded->config.jobs) ids += job.id + "\n";
  writeAll(STDOUT_FILENO, ids);
  return 0;
}

}  // namespace

std::int64_t run(int argc, char** argv) {
  // A console pipe that closes (a log collector going away, "| head") must
  // not end the run: the write fails instead, and the logger carries on.
  // Started programs get the default back.
  ::signal(SIGPIPE, SIG_IGN);
  const MeasureTime packageTimer("");
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Our copy is taken: from here on the process list shows no secret.
  wipeArguments(argv, argc, secretArguments(args));
  auto commandLine = getArgs(args);
  // Actions whose output scripts read print it alone, without the header.
  if (commandLine.action == Action::kVersion) return runAction(Action::kVersion, commandLine.command);
  if (commandLine.action == Action::kListJobs) return listJobs(commandLine.command);
  PrintHeader();

  auto& logger = Logger::instance();
  if (commandLine.useColor) logger.setUseColor(*commandLine.useColor);
  logger.setLogFormat(commandLine.logFormat);
  if (commandLine.action != Action::kNone && commandLine.action != Action::kCheck) {
    return runAction(commandLine.action, commandLine.command);
  }
  if (commandLine.error) {
    logger.Print(*commandLine.error, Level::kError);
    return kCommandLineError;
  }
  if (commandLine.action == Action::kCheck) return checkPackage(commandLine.command);
  // Before the workflow starts any thread; actions keep the default handling.
  const StopSignalWatcher stopWatcher(kStopGrace);

  // Decrypted in memory only.
  auto decoded = readPackage(commandLine.command);
  if (!decoded) return decoded.error();
  // What the run would otherwise pass over in silence; it runs all the same.
  // Printed once the log file is open, so that a scheduled run's log has them.
  const auto warnings = layoutProblems(*decoded);
  auto& config = decoded->config;
  auto tables = loadPackage(config);
  printProblems(warnings, *decoded, "WARNING: ", Level::kWarning);
  if (!tables) return checkError(tables.error());

  auto workflow = startWorkflow(config);
  if (!workflow) return checkError(workflow.error());

  const auto runner = engine::WorkflowRunner::create(
      std::move(tables).value(),
      engine::WorkflowRunner::Options{
          .osName = "linux",
          .operations = engine::operationFor,
          .condition =
              [](std::string_view condition) {
                return expr::expressionEngine().RunExprExecCond(condition, vars::globalVariables());
              },
          .checkStage = dataflow::checkStageFiles,
      });
  const auto outcome = [&] {
    const ProgressReporter reporter(logger, std::chrono::seconds(commandLine.progressSeconds));
    auto result = runner->execWorkflow(*workflow);
    // A stage ends at its first failure, while its other jobs may still be
    // writing; after a stop signal they end at their next row, and the
    // process waits for them (the watcher ends it once the grace is over).
    if (stopSignal() != 0) runner->waitForRunningJobs();
    return result;
  }();
  // The engine has already printed a failure of a job.
  if (!outcome) return outcome.error().code;
  packageTimer.stop();
  return 0;
}

}  // namespace korvel::app
