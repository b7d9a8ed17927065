/*
 * Carries out the start of a run. readPackage turns the package file into a decoded package,
 * resolving the run password and decrypting on the way. The loaders then apply what the decoded
 * configuration asks for to process-wide state: environment file, processor affinity, variable
 * store, logger and connection table. A setting given on the command line takes precedence over
 * the package's, and startWorkflow picks the workflow the run begins with.
 */
#include "app/load_package.h"

#include <sched.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "app/run_password.h"
#include "connection/connection_table.h"
#include "core/logger.h"
#include "core/processors.h"
#include "expr/engine.h"
#include "package/config_file.h"
#include "package/env_file.h"
#include "package/package_crypto.h"
#include "vars/setting.h"
#include "vars/store.h"

namespace korvel::app {
namespace {

// The command-line value wins when it is set and not the neutral value,
// else the package's under the same rule.
std::optional<std::int64_t> chooseSetting(std::int64_t fromCommandLine, std::int64_t fromPackage,
                                          auto isSet) {
  // With the CPU rule on an 8-processor machine, -ncpu 8 counts as unset, so a package value of 4
  // is chosen; when both are unset the result is empty and nothing changes.
  if (isSet(fromCommandLine)) return fromCommandLine;
  if (isSet(fromPackage)) return fromPackage;
  return std::nullopt;
}

// Keeps the process on its first `count` processors.
void restrictProcessors(std::int64_t count) {
  cpu_set_t current;
  CPU_ZERO(&current);
  // If the current mask cannot be read, the affinity is left as it is.
  if (::sched_getaffinity(0, sizeof current, &current) != 0) return;
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  std::int64_t kept = 0;
  // Counts only processors the process may use now, in ascending number; a count above that number
  // keeps them all.
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
    if (CPU_ISSET(cpu, &current)) {
      CPU_SET(cpu, &wanted);
      ++kept;
    }
  }
  ::sched_setaffinity(0, sizeof wanted, &wanted);
}

std::string currentDirectory() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

}  // namespace

Expected<package::DecodedPackage, std::int64_t> readPackage(package::inputCommand& command) {
  auto& logger = Logger::instance();
  const auto failed = [&logger](const ErrorFmt& error) {
    logger.Print(fmt::format("ERROR: code {} -> {}", error.code, error.message), Level::kError);
    return Unexpected(error.code);
  };
  // Each step stops at its first failure; code 8000 carries the read error as its text.
  auto content = package::readFileContent(command.packagePath);
  if (!content) return failed(FormatError(8000, "", content.error()));
  auto password = resolveRunPassword(command.password, *content);
  if (!password) return failed(password.error());
  // Stored back so that later code sees the resolved password, not the -p value as typed.
  command.password = std::move(password).value();
  // With an empty password the content is decoded as it was read.
  if (!command.password.empty()) {
    auto plain = package::decryptPackageForRun(*content, command.password);
    if (!plain) {
      // A decryption failure prints its own message, without the code line.
      logger.Print(plain.error().message, Level::kError);
      return Unexpected(plain.error().code);
    }
    *content = std::move(plain).value();
  }
  auto decoded = package::decodePackageDocument(*content, command);
  if (!decoded) return failed(decoded.error());
  return std::move(decoded).value();
}

Status loadEnvFile(const package::packageConfig& config) {
  // -ef wins over the package's env_file_path; when neither is set nothing happens.
  const auto& path =
      config.inputCMD.envFile.empty() ? config.env_file_path : config.inputCMD.envFile;
  if (path.empty()) return {};
  Logger::instance().Print(fmt::format("INFO: setting env file \"{}\"", path), Level::kWarning);
  if (auto applied = package::applyEnvFile(path); !applied)
    return Fail(8122, path, applied.error());
  return {};
}

void loadNumCPU(const package::packageConfig& config) {
  // The machine's online processor count is the neutral value here, and so is any count below 1.
  const int machine = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  const auto chosen = chooseSetting(config.inputCMD.numCPU, config.num_cpu,
                                    [machine](std::int64_t n) { return n > 0 && n != machine; });
  if (!chosen) return;
  // Read before the mask changes, so the log line shows the count that was replaced.
  const int previous = availableProcessors();
  restrictProcessors(*chosen);
  Logger::instance().Print(fmt::format("INFO: Num CPU value set to {} from {}", *chosen, previous),
                           Level::kWarning);
}

void loadGCPercent(const package::packageConfig& config) {
  // Memory here is freed as it goes; the target is accepted and reported so
  // that packages written for it keep running.
  const auto chosen = chooseSetting(config.inputCMD.gcPercent, config.gc_percent,
                                    [](std::int64_t n) { return n != 0 && n != 100; });
  if (!chosen) return;
  Logger::instance().Print(fmt::format("INFO: GC Percent value set to {}", *chosen),
                           Level::kWarning);
}

Status loadVars(package::packageConfig& config) {
  if (!config.variables_file_path.empty()) {
    // A variables file replaces the declared variables as a whole before the store sees them.
    auto variables = package::readVariablesFile(config.variables_file_path);
    if (!variables) return Unexpected(std::move(variables).error());
    config.variables = std::move(variables).value();
  }
  // Command-line variables and the package's variables go to the global store together, with the
  // expression engine, the platform name and the current directory; an unreadable directory is
  // passed as an empty string.
  return vars::globalVariables().GetVars(
      config.inputCMD.variables, config.variables,
      vars::VariableStore::Options{.engine = &expr::expressionEngine(),
                                   .os = "linux",
                                   .workingDirectory = currentDirectory()});
}

Status loadLog(const package::packageConfig& config) {
  const auto& log = config.log;
  const auto enable = vars::resolveBool(log.enable_var, log.enable);
  if (!enable) return Unexpected(enable.error());
  const auto hide = vars::resolveBool(log.hide_cli_output_var, log.hide_cli_output);
  if (!hide) return Unexpected(hide.error());

  auto& logger = Logger::instance();
  // Output is hidden before the enable check, so it stays hidden even when no log file is written.
  if (*hide) {
    logger.Print("INFO: Running with hidden output...");
    logger.hideCliOutput();
  }
  if (!*enable) return {};

  const auto path = vars::resolveText(log.file_path_var, log.file_path);
  if (!path) return Unexpected(path.error());
  const auto truncate = vars::resolveBool(log.truncate_file_var, log.truncate_file);
  if (!truncate) return Unexpected(truncate.error());
  // A failure preparing the log file becomes code 8091, carrying its text.
  if (auto prepared = logger.PrepareLogFile(*path, *truncate); !prepared) {
    return Fail(8091, "", prepared.error());
  }
  return {};
}

Status loadConnections(package::packageConfig& config) {
  const auto path =
      vars::resolveText(config.connections_file_path_var, config.connections_file_path);
  if (!path) return Unexpected(path.error());
  // The connections file is applied to the configuration first; only then is the whole list loaded
  // into the global table.
  if (auto used = package::useConnectionsFile(config, *path); !used) return used;
  connection::globalConnections().load(config.connections);
  return {};
}

Result<std::string> startWorkflow(const package::packageConfig& config) {
  const auto& workflow =
      config.inputCMD.execWorkflow.empty() ? config.exec_workflow : config.inputCMD.execWorkflow;
  if (workflow.empty()) return Fail(8093);
  if (auto valid = package::CheckJobsID(workflow); !valid) return Fail(8092, "", valid.error());
  return workflow;
}

}  // namespace korvel::app
