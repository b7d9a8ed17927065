#include "app/run.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_line.h"
#include "app/header.h"
#include "app/load_package.h"
#include "core/file_descriptor.h"
#include "core/logger.h"
#include "core/measure_time.h"
#include "engine/job_types.h"
#include "engine/workflow_runner.h"
#include "package/config_file.h"
#include "package/job_tables.h"

namespace korvel::app {
namespace {

constexpr std::int64_t kCommandLineError = 1;

// Prints a fatal error as "ERROR: code %d -> %s" and gives its code.
std::int64_t checkError(const ErrorFmt& error) {
  Logger::instance().Print(fmt::format("ERROR: code {} -> {}", error.code, error.message),
                           Level::kError);
  return error.code;
}

std::int64_t runAction(Action action) {
  if (action == Action::kHelp) {
    writeAll(STDOUT_FILENO, helpListing());
    return 0;
  }
  const char* name = action == Action::kGraph     ? "-g | --graph"
                     : action == Action::kEncrypt ? "-en | --encrypt"
                     : action == Action::kDecrypt ? "-de | --decrypt"
                                                  : "-ev | --encryptvalue";
  return checkError(
      ErrorFmt{engine::kNotAvailableCode, fmt::format("the {} action is not available in this build", name)});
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

}  // namespace

std::int64_t run(int argc, char** argv) {
  const MeasureTime packageTimer("");
  PrintHeader();

  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto commandLine = getArgs(args);
  auto& logger = Logger::instance();
  if (commandLine.useColor) logger.setUseColor(*commandLine.useColor);
  if (commandLine.action != Action::kNone) return runAction(commandLine.action);
  if (commandLine.error) {
    logger.Print(*commandLine.error, Level::kError);
    return kCommandLineError;
  }

  auto config = package::getPackageConfig(commandLine.command);
  if (!config) return checkError(config.error());
  auto tables = loadPackage(*config);
  if (!tables) return checkError(tables.error());

  auto workflow = startWorkflow(*config);
  if (!workflow) return checkError(workflow.error());

  const auto runner = engine::WorkflowRunner::create(
      std::move(tables).value(),
      engine::WorkflowRunner::Options{.osName = "linux", .operations = engine::operationFor, .condition = {}});
  // The engine has already printed a failure of a job.
  if (auto outcome = runner->execWorkflow(*workflow); !outcome) return outcome.error().code;
  packageTimer.stop();
  return 0;
}

}  // namespace korvel::app
