/*
 * Checks a package without running it and reports every problem it finds instead of stopping at
 * the first. checkPackage reads the package as a run would and collects layout problems: unknown
 * keys and unknown job types. It then runs the loaders that fill the environment, variable store
 * and connection table. Last it checks connection types and, through ReferenceCheck, duplicate
 * IDs, workflows, variables, connections, expressions and mappings against the loaded state. Each
 * Problem carries a key path such as "jobs[2].type", which printProblems turns into a file:line
 * position; the result is 0 when nothing is found, else 9010.
 */
#include "app/package_check.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/load_package.h"
#include "connection/conn_type.h"
#include "connection/connection_table.h"
#include "core/logger.h"
#include "dataflow/dataflow.h"
#include "dataflow/mapping.h"
#include "engine/job_types.h"
#include "expr/engine.h"
#include "expr/program.h"
#include "package/job_tables.h"
#include "package/key_check.h"
#include "vars/store.h"

namespace korvel::app {
namespace {

using connection::ConnType;
using package::jobsConfig;

// Code of a check that found problems; its message receives the number of problems.
constexpr std::int64_t kCheckFailedCode = 9010;
// Load failures the reference check reports itself, each at its own path.
constexpr std::int64_t kExpressionVariableCode = 8101;
constexpr std::int64_t kDuplicateVariableCode = 8098;

// Appends a suggestion only when nearestName finds one, giving for example "; did you mean
// "load"?".
std::string didYouMean(std::string_view word, std::span<const std::string_view> known) {
  const std::string nearest = package::nearestName(word, known);
  return nearest.empty() ? std::string() : fmt::format("; did you mean \"{}\"?", nearest);
}

// Compiler messages point at the fault on further lines; a finding is one line.
std::string firstLine(std::string_view message) {
  return std::string(message.substr(0, message.find('\n')));
}

std::string jobPath(std::size_t index, std::string_view key) {
  return fmt::format("jobs[{}].{}", index, key);
}

// The kinds a job's `connection_id` may name, by job type; none for job
// types without a connection of their own.
std::optional<bool (*)(ConnType)> connectionRule(std::string_view type) {
  if (type == "query") {
    return [](ConnType kind) {
      return connection::isDatabaseKind(kind) &&
             dataflow::validDef(kind, dataflow::ConnRole::source);
    };
  }
  if (type == "ftpoperation") return [](ConnType kind) { return kind == ConnType::ftp; };
  if (type == "s3operation") return [](ConnType kind) { return kind == ConnType::aws; };
  if (type == "httprequest" || type == "soaprequest") {
    return [](ConnType kind) { return kind == ConnType::http; };
  }
  if (type == "mail") return [](ConnType kind) { return kind == ConnType::smtp; };
  return std::nullopt;
}

// Checks the references of a package against what the run will have loaded.
class ReferenceCheck {
 public:
  // The variables connection ID always maps to type "vars", whatever a record with that ID
  // declares, so a job may name it without declaring it.
  explicit ReferenceCheck(const package::packageConfig& config) : config_(config) {
    for (const auto& record : config.connections) connections_.emplace(record.id, record.type);
    connections_.insert_or_assign(std::string(connection::kVariablesConnectionId), "vars");
    for (const auto& variable : config.variables) declaredVariables_.insert(variable.Name);
    for (const auto& job : config.jobs) {
      jobIDs_.insert(job.id);
      jobIDList_.push_back(job.id);
    }
  }

  // Rvalue-qualified because it moves the findings out: call it once, on a temporary. Findings
  // come in a fixed order: duplicates, the start workflow, variable twins, expression variables,
  // then each job in turn.
  std::vector<Problem> run(const package::Node& document) && {
    checkDuplicates();
    checkWorkflow("exec_workflow", startWorkflowText(), true);
    for (const auto& twin : package::variableTwins(document)) checkVariable(twin.path, twin.variable);
    for (std::size_t i = 0; i < config_.variables.size(); ++i) {
      checkExpressionVariable(i, config_.variables[i].Name);
    }
    for (std::size_t i = 0; i < config_.jobs.size(); ++i) checkJob(i, config_.jobs[i]);
    return std::move(problems_);
  }

 private:
  void add(std::string path, std::string message) {
    problems_.push_back(Problem{std::move(path), std::move(message)});
  }

  std::string startWorkflowText() const {
    const auto& overridden = config_.inputCMD.execWorkflow;
    return overridden.empty() ? config_.exec_workflow : overridden;
  }

  void checkDuplicates() {
    std::map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < config_.jobs.size(); ++i) {
      // emplace keeps the first index seen for an ID, so each later repeat is reported against
      // that first one.
      const auto [first, added] = seen.emplace(config_.jobs[i].id, i);
      if (!added) {
        add(jobPath(i, "id"), fmt::format("job ID \"{}\" is already used by jobs[{}]; give each "
                                          "job its own ID", config_.jobs[i].id, first->second));
      }
    }
    // One map serves jobs, connections and variables in turn; clearing it keeps IDs of one list
    // from clashing with names of the next.
    seen.clear();
    for (std::size_t i = 0; i < config_.connections.size(); ++i) {
      const auto [first, added] = seen.emplace(config_.connections[i].id, i);
      if (!added) {
        add(fmt::format("connections[{}].id", i),
            fmt::format("connection ID \"{}\" is already used by connections[{}]; this record "
                        "replaces it", config_.connections[i].id, first->second));
      }
    }
    seen.clear();
    for (std::size_t i = 0; i < config_.variables.size(); ++i) {
      const auto [first, added] = seen.emplace(config_.variables[i].Name, i);
      if (!added) {
        add(fmt::format("variables[{}].name", i),
            fmt::format("variable \"{}\" is already declared by variables[{}]",
                        config_.variables[i].Name, first->second));
      }
    }
  }

  // required is false for event and foreach_row workflows, which may be left empty.
  void checkWorkflow(const std::string& path, const std::string& workflow, bool required) {
    if (workflow.empty()) {
      if (required) add(path, "no workflow to run; set exec_workflow or pass -w");
      return;
    }
    if (auto valid = package::CheckJobsID(workflow); !valid) {
      add(path, valid.error() + "; job IDs are letters, digits and \"_\", joined by \",\" and \":\"");
      return;
    }
    // Walks the IDs between "," and ":": for "load:send" it checks "load" (end 4, next start 5),
    // then "send" (end clamped to 9, next start 10), and stops once start passes the size.
    std::size_t start = 0;
    while (start <= workflow.size()) {
      const std::size_t end = std::min(workflow.find_first_of(",:", start), workflow.size());
      const std::string id = workflow.substr(start, end - start);
      if (!jobIDs_.contains(id)) {
        add(path, fmt::format("no job with ID \"{}\"{}", id, didYouMean(id, jobIDList_)));
      }
      start = end + 1;
    }
  }

  void checkVariable(const std::string& path, const std::string& name) {
    // A declared variable is missing from the store only when loading the
    // variables failed, which is reported on its own.
    if (vars::globalVariables().find(name) || declaredVariables_.contains(name)) return;
    add(path, fmt::format("no variable named \"{}\"; declare it under variables or pass it with -v",
                          name));
  }

  // Compiled against the loaded store, as the run compiles it; the value may
  // come from the environment or -v.
  void checkExpressionVariable(std::size_t index, const std::string& name) {
    const auto entry = vars::globalVariables().find(name);
    // Only entries the store marks as expressions are compiled; plain values have nothing to
    // compile.
    if (!entry || !entry->expression) return;
    const auto program =
        expr::expressionEngine().compile(name, entry->value.text(), vars::globalVariables());
    if (!program) add(fmt::format("variables[{}].value", index), firstLine(program.error()));
  }

  void checkConnection(const std::string& path, const std::string& id,
                       const std::function<bool(ConnType)>& allowed, std::string_view use) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
      add(path, fmt::format("no connection with ID \"{}\"; declare it under connections", id));
      return;
    }
    // An unknown type is reported with its connection.
    const auto kind = connection::connTypeFromName(found->second);
    if (kind && !allowed(*kind)) {
      add(path, fmt::format("connection \"{}\" is of type \"{}\", which cannot serve as {}", id,
                            found->second, use));
    }
  }

  // exec_condition passes true here, so compilation also requires a boolean result.
  void checkExpression(const std::string& path, std::string_view text, bool boolean) {
    const auto program =
        expr::compile(text, expr::environmentOf(vars::globalVariables()),
                      expr::CompileOptions{.mustBeBoolean = boolean});
    if (!program) {
      add(path, fmt::format("expression does not compile: {}", firstLine(program.error())));
    }
  }

  // Mapping expressions and skip rules read row values; they compile as the
  // dataflow compiles them, with those values as typed placeholders.
  void checkRowExpression(const std::string& path, const jobsConfig& job, std::string_view text,
                          std::optional<std::size_t> mappingIndex) {
    // The rewrite gives the expression in the dataflow's form and the row values it reads, each
    // with a name and a type. Skip rules have no mapping index, and the flag passed on to the
    // compiler is true only for them.
    const auto rewritten = dataflow::rewriteRowExpression(job.id, text, mappingIndex);
    std::vector<std::string> names;
    std::vector<std::string> types;
    for (const auto& reference : rewritten.references) {
      names.push_back(reference.name);
      types.push_back(reference.type);
    }
    auto compiled = expr::expressionEngine().CompileExprDataflow(
        job.id, rewritten.rewritten, names, !mappingIndex, types, vars::globalVariables());
    if (!compiled) {
      add(path, fmt::format("expression does not compile: {}", firstLine(compiled.error())));
    }
  }

  void checkJob(std::size_t index, const jobsConfig& job) {
    if (!job.exec_condition.empty()) {
      checkExpression(jobPath(index, "exec_condition"), job.exec_condition, true);
    }
    const std::pair<std::string_view, const package::jobEventConfig*> events[] = {
        {"event_success", &job.event_success},
        {"event_error", &job.event_error},
        {"event_completion", &job.event_completion}};
    // Disabled events are skipped; an enabled one may still have no workflow, so its workflow is
    // not required.
    for (const auto& [key, event] : events) {
      if (!event->disable) {
        checkWorkflow(jobPath(index, key) + ".exec_workflow", event->exec_workflow, false);
      }
    }
    // bucle and jobsgroup jobs must name a workflow of their own.
    if (job.type == "bucle" || job.type == "jobsgroup") {
      checkWorkflow(jobPath(index, "exec_workflow"), job.exec_workflow, true);
    }
    if (job.type == "bucle" && !job.counter_var.empty()) {
      checkVariable(jobPath(index, "counter_var"), job.counter_var);
    }
    if (job.type == "updatevar" || job.type == "vartofile") {
      checkVariable(jobPath(index, "variable"), job.variable);
    }
    // Only job types known to connectionRule have their connection_id checked.
    if (const auto rule = connectionRule(job.type)) {
      checkConnection(jobPath(index, "connection_id"), job.connection_id, *rule,
                      fmt::format("a {} connection", job.type));
    }
    if (job.type == "dataflow") checkDataflow(index, job);
  }

  void checkDataflow(std::size_t index, const jobsConfig& job) {
    checkConnection(jobPath(index, "source_config.connection_id"), job.source_config.connection_id,
                    [](ConnType kind) { return dataflow::validDef(kind, dataflow::ConnRole::source); },
                    "a dataflow source");
    checkConnection(
        jobPath(index, "destination_config.connection_id"), job.destination_config.connection_id,
        [](ConnType kind) { return dataflow::validDef(kind, dataflow::ConnRole::destination); },
        "a dataflow destination");
    if (!job.foreach_row.disable) {
      checkWorkflow(jobPath(index, "foreach_row.exec_workflow"), job.foreach_row.exec_workflow,
                    false);
    }
    // Both skip keys are checked alike; "dataflow_skip" selects the job's dataflow_skip field.
    for (const auto* key : {"skip", "dataflow_skip"}) {
      const auto& skip = std::string_view(key) == "skip" ? job.skip : job.dataflow_skip;
      if (!skip.rule.empty()) {
        checkRowExpression(jobPath(index, key) + ".rule", job, skip.rule, std::nullopt);
      }
    }

    const auto source = connections_.find(job.source_config.connection_id);
    const auto sourceKind = source == connections_.end()
                                ? std::nullopt
                                : connection::connTypeFromName(source->second);
    // Sources that address fields by position are csv, fixed_width and ragged_right; a missing or
    // unknown source connection counts as not positional.
    const bool byPosition = sourceKind && (*sourceKind == ConnType::csv ||
                                           *sourceKind == ConnType::fixed_width ||
                                           *sourceKind == ConnType::ragged_right);
    const auto file = vars::globalVariables().GetStringVarValue(job.mapping_file_path_var,
                                                                 job.mapping_file_path);
    // A twin naming no variable is reported with the other twins.
    if (!file || file->empty()) {
      // With no mapping file, the inline mapping is checked at its own keys.
      checkMapping(fmt::format("jobs[{}].mapping", index), job, job.mapping, byPosition);
      return;
    }
    // The run reads the file when the dataflow starts, so an earlier job may
    // still write it: only a file there now is checked.
    const auto fromFile = package::readMappingFile(*file);
    // A file that cannot be read now gives no finding.
    if (!fromFile) return;
    // Reported at the key that names the file, with the entry's place in it.
    auto outer = std::exchange(problems_, {});
    checkMapping("jobs[0].mapping", job, *fromFile, byPosition);
    for (auto& problem : std::exchange(problems_, std::move(outer))) {
      // For example, "jobs[3].mapping_file_path" receives "map.json,
      // jobs[0].mapping[2].column_source: ...".
      add(jobPath(index, "mapping_file_path"),
          fmt::format("{}, {}: {}", *file, problem.path, problem.message));
    }
  }

  void checkMapping(const std::string& prefix, const jobsConfig& job,
                    const std::vector<package::dataflowMapping>& mapping, bool byPosition) {
    for (std::size_t k = 0; k < mapping.size(); ++k) {
      const auto& entry = mapping[k];
      const std::string path = fmt::format("{}[{}]", prefix, k);
      // An expression source stands for the whole entry, so neither apply_expression nor the
      // position rule is checked for it.
      if (entry.source_is_expression) {
        checkRowExpression(path + ".column_source", job, entry.column_source, k);
        continue;
      }
      // Variable and value sources read no column, so nothing else applies to them.
      if (entry.source_is_variable || entry.source_is_value) continue;
      if (!entry.apply_expression.empty()) {
        checkRowExpression(path + ".apply_expression", job, entry.apply_expression, k);
      }
      // Builds a one-entry plan with position addressing; when it fails to build, the entry's
      // column_source is reported.
      if (byPosition && !dataflow::MappingPlan::build(job.id, {entry},
                                                       dataflow::FieldAddressing::position)) {
        add(path + ".column_source",
            fmt::format("\"{}\" is not a field position; write the field's number, counted "
                        "from 0", entry.column_source));
      }
    }
  }

  const package::packageConfig& config_;
  std::map<std::string, std::string, std::less<>> connections_;  // ID to type
  std::set<std::string, std::less<>> jobIDs_;
  std::set<std::string, std::less<>> declaredVariables_;
  std::vector<std::string_view> jobIDList_;
  std::vector<Problem> problems_;
};

// The line of the key at `path`, or of the nearest key that holds it.
int lineOf(std::string path, const std::unordered_map<std::string, int>& lines) {
  // Tries the path, then cuts it back at its last "." or "[": "jobs[2].mapping[1].column_source"
  // becomes "jobs[2].mapping[1]", then "jobs[2].mapping", "jobs[2]" and "jobs". With no match the
  // result is 0.
  while (!path.empty()) {
    if (const auto found = lines.find(path); found != lines.end()) return found->second;
    const std::size_t cut = path.find_last_of(".[");
    if (cut == std::string::npos) break;
    path.resize(cut);
  }
  return 0;
}

}  // namespace

std::vector<Problem> layoutProblems(const package::DecodedPackage& decoded) {
  std::vector<Problem> problems;
  for (auto& finding : package::findUnknownKeys(decoded.document)) {
    problems.push_back(Problem{std::move(finding.path), std::move(finding.message)});
  }
  const auto types = engine::jobTypeNames();
  const auto& jobs = decoded.config.jobs;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // A job type counts as known when the engine has an operation for it; each other type is
    // reported with the nearest known name.
    if (engine::operationFor(jobs[i].type) != nullptr) continue;
    problems.push_back(Problem{
        jobPath(i, "type"), fmt::format("unknown job type \"{}\"; the job will do nothing{}",
                                        jobs[i].type, didYouMean(jobs[i].type, types))});
  }
  return problems;
}

std::vector<Problem> referenceProblems(const package::DecodedPackage& decoded) {
  std::vector<Problem> problems;
  std::vector<std::string_view> kinds;
  // Every connection type's name, from 0 to kConnTypeCount - 1, offered as suggestions.
  for (int i = 0; i < connection::kConnTypeCount; ++i) {
    kinds.push_back(connection::connTypeName(static_cast<ConnType>(i)));
  }
  const auto& connections = decoded.config.connections;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const auto& type = connections[i].type;
    if (connection::connTypeFromName(type)) continue;
    problems.push_back(Problem{fmt::format("connections[{}].type", i),
                               fmt::format("unknown connection type \"{}\"{}", type,
                                           didYouMean(type, kinds))});
  }
  // Unknown connection types are listed first, then the reference findings.
  auto more = ReferenceCheck(decoded.config).run(decoded.document);
  problems.insert(problems.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  return problems;
}

void printProblems(const std::vector<Problem>& problems, const package::DecodedPackage& decoded,
                   std::string_view prefix, Level level) {
  if (problems.empty()) return;
  const auto& file = decoded.config.inputCMD.packagePath;
  // Key lines are collected once and used for all findings.
  const auto lines = package::keyLines(decoded.document);
  for (const auto& problem : problems) {
    const int line = lineOf(problem.path, lines);
    // For example "ERROR: p.toml:14: jobs[2].type - ..."; without a line number the position is
    // the file name alone.
    const std::string where = line > 0 ? fmt::format("{}:{}", file, line) : file;
    Logger::instance().Print(
        fmt::format("{}{}: {} - {}", prefix, where, problem.path, problem.message), level);
  }
}

std::int64_t checkPackage(package::inputCommand& command) {
  auto decoded = readPackage(command);
  // readPackage has already printed the failure, so only its code is returned.
  if (!decoded) return decoded.error();

  std::vector<Problem> problems = layoutProblems(*decoded);
  // What the run loads before its first job, without the log file it would open.
  auto& config = decoded->config;
  // The loaders run in the list's order, as a run calls them: a braced list is evaluated left to
  // right, so the env file is applied before variables load. A failure in one does not stop the
  // others.
  const std::pair<const char*, Status> loaded[] = {
      {"env_file_path", loadEnvFile(config)},
      {"variables", loadVars(config)},
      {"connections_file_path", loadConnections(config)},
  };
  for (const auto& [path, status] : loaded) {
    // The store stops at the first of these; the reference check finds each.
    const bool reportedBelow = !status && (status.error().code == kExpressionVariableCode ||
                                           status.error().code == kDuplicateVariableCode);
    if (!status && !reportedBelow) {
      // The finding is placed at the key the loader reads and keeps only the first line of its
      // message.
      problems.push_back(Problem{path, firstLine(status.error().message)});
    }
  }
  auto references = referenceProblems(*decoded);
  problems.insert(problems.end(), std::make_move_iterator(references.begin()),
                  std::make_move_iterator(references.end()));

  printProblems(problems, *decoded, "ERROR: ", Level::kError);
  if (problems.empty()) {
    Logger::instance().Print("INFO: package check found no problems", Level::kSuccess);
    return 0;
  }
  // The count goes into the code's message, for example "3" for three findings.
  const auto failed = FormatError(kCheckFailedCode, std::to_string(problems.size()));
  Logger::instance().Print(fmt::format("ERROR: code {} -> {}", failed.code, failed.message),
                           Level::kError);
  return failed.code;
}

}  // namespace korvel::app
