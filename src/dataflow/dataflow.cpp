/*
 * Runs one dataflow job. It resolves the mapping, rows to omit and skip rule from the variable
 * store, looks up both connections and checks that their kinds are allowed and available. It then
 * refuses a destination file that is the job's own source, builds and opens the destination and
 * writes its header under a guard that finalizes it on every return. Next it opens a database,
 * file or variable source, builds the mapping plan and runs the row pipeline. `checkStageFiles`
 * checks, across the jobs of one stage, that no job writes an existing file another job reads, and
 * `validDef` says which kinds each role accepts.
 */
#include "dataflow/dataflow.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <sys/stat.h>

#include <fmt/format.h>

#include "connection/connection_table.h"
#include "connection/fill_conn.h"
#include "dataflow/destination.h"
#include "dataflow/mapping.h"
#include "dataflow/pipeline.h"
#include "package/config_file.h"
#include "sources/csv_source.h"
#include "sources/database_source.h"
#include "sources/fixed_width_source.h"
#include "sources/json_source.h"
#include "sources/key_path.h"
#include "sources/read_ahead_source.h"
#include "sources/variable_source.h"
#include "sources/xlsx_source.h"
#include "sources/xml_source.h"
#include "vars/store.h"

namespace korvel::dataflow {
namespace {

using connection::ConnType;
using package::jobsConfig;

// Error code for a failed variable lookup.
constexpr std::int64_t kVarErrorCode = 8048;
constexpr std::int64_t kPrepareCode = 8017;
constexpr std::int64_t kHeaderCode = 9001;
// A kind the dataflow accepts but this build cannot read or write yet.
constexpr std::int64_t kNotAvailableCode = 9000;

Unexpected<ErrorFmt> varError(const std::string& message) {
  return Fail(kVarErrorCode, {}, message);
}

Result<std::vector<package::dataflowMapping>> effectiveMapping(const jobsConfig& job,
                                                               const vars::VariableStore& store) {
  // An empty path keeps the job's inline mapping; otherwise the file's mapping replaces it
  // entirely.
  auto path = store.GetStringVarValue(job.mapping_file_path_var, job.mapping_file_path);
  if (!path) return varError(path.error());
  if (path->empty()) return job.mapping;
  return package::readMappingFile(*path);
}

// The active skip rule: dataflow_skip when it has a rule, else skip.
Result<std::optional<std::string>> activeSkipRule(const jobsConfig& job,
                                                  const vars::VariableStore& store) {
  // Yields the rule text and whether that rule is disabled.
  const auto resolve =
      [&](const package::jobSkipDataflowRule& skip) -> Result<std::pair<std::string, bool>> {
    auto rule = store.GetStringVarValue(skip.rule_var, skip.rule);
    if (!rule) return varError(rule.error());
    auto disabled = store.GetBooleanVarValue(skip.disable_var, skip.disable);
    if (!disabled) return varError(disabled.error());
    return std::pair(std::move(rule).value(), *disabled);
  };
  auto chosen = resolve(job.dataflow_skip);
  if (!chosen) return Unexpected(std::move(chosen).error());
  // The plain skip is used only when dataflow_skip has no rule text; a disabled but non-empty
  // dataflow_skip does not fall back.
  if (chosen->first.empty()) {
    chosen = resolve(job.skip);
    if (!chosen) return Unexpected(std::move(chosen).error());
  }
  // For example, an empty dataflow_skip with a disabled skip rule gives no active rule.
  if (chosen->first.empty() || chosen->second) return std::optional<std::string>();
  return std::optional<std::string>(std::move(chosen->first));
}

Result<ConnType> connectionKind(const std::string& id, std::string_view role) {
  // The type comes as text from the global connection table; an unknown name fails with 8059,
  // naming the role.
  const std::string type = connection::globalConnections().find(id).type;
  const auto kind = connection::connTypeFromName(type);
  if (!kind)
    return Fail(8059, {},
                fmt::format("error getting connection type for {} - \"{}\" is not a valid "
                            "connection type",
                            role, type));
  return *kind;
}

Result<connection::ConnSettings> settingsFor(const std::string& id, ConnType kind) {
  auto settings = connection::FillConn(id, kind);
  // Failure is reported with code 8128 and the connection id.
  if (!settings) return Fail(8128, id, settings.error());
  return std::move(settings).value();
}

bool sourceAvailable(ConnType kind) {
  // Kinds that `validDef` accepts but that are missing here fail with code 9000 in `execDataflow`.
  return kind == ConnType::pgsql || kind == ConnType::sqlite3 || kind == ConnType::mysql ||
         kind == ConnType::firebird || kind == ConnType::mssql || kind == ConnType::csv || kind == ConnType::fixed_width ||
         kind == ConnType::ragged_right || kind == ConnType::vars || kind == ConnType::json ||
         kind == ConnType::xml || kind == ConnType::xlsx;
}

// The source of the settings record; anything other than a file is the
// variable source.
Result<std::unique_ptr<sources::Source>> openSource(
    const connection::ConnSettings& settings, const jobsConfig& job,
    const std::vector<package::dataflowMapping>& mapping, std::int64_t omitRows,
    const vars::VariableStore& store) {
  // JSON and XML rows are read by key path, one field per mapping entry.
  const auto objectOptions = [&] {
    // Omitted rows are passed to the JSON, XML and XLSX sources here, along with the column levels
    // taken from the mapping.
    return sources::object::ObjectSourceOptions{sources::getObjectColumnLevels(mapping), omitRows};
  };
  if (const auto* json = std::get_if<connection::ConnJSON>(&settings))
    return sources::openJsonSource(*json, objectOptions());
  if (const auto* xml = std::get_if<connection::ConnXML>(&settings))
    return sources::openXmlSource(*xml, objectOptions());
  if (const auto* csv = std::get_if<connection::ConnCSV>(&settings)) {
    const auto& config = job.source_config;
    // The has_wrong_number_fields setting decides whether rows with a wrong field count are
    // tolerated.
    auto lenient = store.GetBooleanVarValue(config.has_wrong_number_fields_var,
                                            config.has_wrong_number_fields);
    if (!lenient) return varError(lenient.error());
    auto source = sources::CsvSource::open(*csv, *lenient);
    if (!source) return Unexpected(std::move(source).error());
    return std::unique_ptr<sources::Source>(std::move(source).value());
  }
  if (const auto* workbook = std::get_if<connection::ConnXLSX>(&settings)) {
    auto source = sources::XlsxSource::open(*workbook, omitRows);
    if (!source) return Unexpected(std::move(source).error());
    return std::unique_ptr<sources::Source>(std::move(source).value());
  }
  if (const auto* columns = std::get_if<connection::ConnRAGFIX>(&settings)) {
    auto source = sources::FixedWidthSource::open(*columns);
    if (!source) return Unexpected(std::move(source).error());
    return std::unique_ptr<sources::Source>(std::move(source).value());
  }
  // Any other settings record falls through to the variable source.
  return std::unique_ptr<sources::Source>(std::make_unique<sources::VariableSource>());
}

// The database source reads the query's rows converted for `destination`.
Result<std::unique_ptr<sources::DatabaseSource>> openDatabaseSource(
    const connection::ConnSettings& settings, const jobsConfig& job,
    const std::vector<package::dataflowMapping>& mapping, const Destination& destination) {
  const auto* database = std::get_if<connection::ConnDB>(&settings);
  // Settings that are not a database record give a default config.
  connection::Config config = database != nullptr ? database->DBConfig : connection::Config{};
  const auto types = destination.columnTypes();
  // The destination's kind and column types go to the source, so the query's values come converted
  // for that destination.
  sources::DestinationInfo info{destination.kind(), connection::isDatabaseKind(destination.kind()),
                                std::vector<std::string>(types.begin(), types.end())};
  return sources::DatabaseSource::open(config, job.source_config, mapping, destination.copyAll(),
                                       std::move(info));
}

// Copy-all mode: one entry per result column, each filling its own slot.
std::vector<package::dataflowMapping> copyAllMapping(const std::vector<std::string>& columns) {
  // Each result column keeps its own name on both the source and destination side.
  std::vector<package::dataflowMapping> mapping(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    mapping[i].column_source = columns[i];
    mapping[i].column_destination = columns[i];
  }
  return mapping;
}

// Copy-all mode: the result's column names replace the destination columns
// and, where the destination wants them, go out as row 0.
Status writeCopyAllHeader(Destination& destination, const std::vector<std::string>& columns) {
  // A failed column replacement is reported with code 8017.
  if (auto replaced = destination.replaceColumns(columns); !replaced)
    return Unexpected(ErrorFmt{kPrepareCode, replaced.error()});
  if (!destination.writesCopyAllHeader()) return {};
  const std::vector<Value> names(columns.begin(), columns.end());
  // Column names are written as row index 0, and a failure is reported as a row-inserting error
  // with code 8015.
  if (auto written = destination.write(names, 0); !written)
    return Unexpected(rowInsertingError(destination.kind(), 0, written.error(), 8015, nullptr));
  return {};
}

// The row settings of the destination configuration.
PlainResult<PipelineSettings> pipelineSettings(const package::dataflowDestinationConfig& config,
                                               const vars::VariableStore& store) {
  PipelineSettings settings;
  // Each setting may come from a variable, and the first failed lookup ends the resolution.
  auto ignore = store.GetBooleanVarValue(config.ignore_row_error_var, config.ignore_row_error);
  if (!ignore) return PlainFail(std::move(ignore).error());
  auto log = store.GetBooleanVarValue(config.enable_log_row_error_var, config.enable_log_row_error);
  if (!log) return PlainFail(std::move(log).error());
  auto rows = store.GetIntVarValue(config.rows_to_transfer_var, config.rows_to_transfer);
  if (!rows) return PlainFail(std::move(rows).error());
  settings.ignoreRowError = *ignore;
  settings.logRowError = *log;
  settings.rowsToTransfer = *rows;
  return settings;
}

// The file a connection reads or writes; none for databases and inline data.
std::optional<std::string> filePath(const connection::ConnSettings& settings) {
  return std::visit(
      [](const auto& s) -> std::optional<std::string> {
        using T = std::decay_t<decltype(s)>;
        const auto named = [](const std::string& path) {
          // An empty configured path counts as no file.
          return path.empty() ? std::nullopt : std::optional<std::string>(path);
        };
        if constexpr (std::is_same_v<T, connection::ConnCSV>) return named(s.CSVPath);
        if constexpr (std::is_same_v<T, connection::ConnJSON>) return named(s.JSONPath);
        if constexpr (std::is_same_v<T, connection::ConnXML>) return named(s.XMLPath);
        if constexpr (std::is_same_v<T, connection::ConnXLSX>) return named(s.XLSXPath);
        if constexpr (std::is_same_v<T, connection::ConnRAGFIX>) return named(s.RagfixPath);
        if constexpr (std::is_same_v<T, connection::ConnMDTABLE>) return named(s.MDtblPath);
        if constexpr (std::is_same_v<T, connection::ConnHTMLTABLE>) return named(s.HTMLtblPath);
        // Databases and any other kind have no file.
        return std::nullopt;
      },
      settings);
}

// Opening the destination empties it, so a destination that is the job's own
// source (by any name or link) would be read empty. Jobs running beside it
// are kept apart by the files' locks.
Status checkNotOwnSource(const connection::ConnSettings& source,
                         const connection::ConnSettings& destination) {
  const auto from = filePath(source);
  const auto to = filePath(destination);
  struct stat read {};
  struct stat written {};
  // When either side has no file, or either file does not exist yet, there is nothing to compare
  // and the check passes.
  if (!from || !to || ::stat(from->c_str(), &read) != 0 || ::stat(to->c_str(), &written) != 0)
    return {};
  // Device and inode together identify the file, so a link or another path to the same file is
  // still caught.
  if (read.st_dev != written.st_dev || read.st_ino != written.st_ino) return {};
  return Unexpected(ErrorFmt{
      kPrepareCode, fmt::format("destination {} is the source file {} of the job; writing it "
                                "would empty it before it is read",
                                *to, *from)});
}

// Where a file connection's file is, and which file it is: the same device
// and inode by any name or link.
struct ConnectionFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The existing file of a file connection; nothing for any other.
std::optional<ConnectionFile> existingFile(const std::string& id) {
  // An empty role is passed because the error text is discarded here.
  const auto kind = connectionKind(id, {});
  // Database connections and failed lookups give nothing, so they never conflict.
  if (!kind || connection::isDatabaseKind(*kind)) return std::nullopt;
  const auto settings = settingsFor(id, *kind);
  if (!settings) return std::nullopt;
  auto path = filePath(*settings);
  struct stat status {};
  // A file that does not exist yet gives nothing.
  if (!path || ::stat(path->c_str(), &status) != 0) return std::nullopt;
  return ConnectionFile{std::move(path).value(), status.st_dev, status.st_ino};
}

// Finalises the destination on every way out.
class FinalizeGuard {
 public:
  explicit FinalizeGuard(Destination& destination) : destination_(destination) {}
  // Releases the destination when the guard leaves scope, on success and on every early return.
  ~FinalizeGuard() { destination_.finalize(); }
  FinalizeGuard(const FinalizeGuard&) = delete;
  FinalizeGuard& operator=(const FinalizeGuard&) = delete;

 private:
  Destination& destination_;
};

}  // namespace

// Markdown and HTML tables are accepted only as destinations, the listed kinds never, and every
// other kind in both roles.
bool validDef(ConnType kind, ConnRole role) {
  switch (kind) {
    case ConnType::markdown_table:
    case ConnType::html_table:
      return role == ConnRole::destination;
    case ConnType::oracle:
    case ConnType::ibm_db2:
    case ConnType::ftp:
    case ConnType::http:
    case ConnType::smtp:
    case ConnType::aws:
      return false;
    default:
      return true;
  }
}

Status execDataflow(std::string_view jobID, const jobsConfig& job,
                    const std::function<Status()>& foreachRow, bool spareProcessor) {
  vars::VariableStore& store = vars::globalVariables();
  // A job without a name is known by its id.
  const std::string jobName = job.name.empty() ? std::string(jobID) : job.name;

  auto mapping = effectiveMapping(job, store);
  if (!mapping) return Unexpected(std::move(mapping).error());
  // An empty mapping fails with 8130.
  if (mapping->empty()) return Fail(8130);
  auto omitRows = store.GetIntVarValue(job.omit_rows_var, job.omit_rows);
  if (!omitRows) return varError(omitRows.error());
  auto skipRule = activeSkipRule(job, store);
  if (!skipRule) return Unexpected(std::move(skipRule).error());

  const std::string& sourceID = job.source_config.connection_id;
  const std::string& destID = job.destination_config.connection_id;
  auto sourceKind = connectionKind(sourceID, "source");
  if (!sourceKind) return Unexpected(std::move(sourceKind).error());
  auto destKind = connectionKind(destID, "destination");
  if (!destKind) return Unexpected(std::move(destKind).error());
  auto sourceSettings = settingsFor(sourceID, *sourceKind);
  if (!sourceSettings) return Unexpected(std::move(sourceSettings).error());
  auto destSettings = settingsFor(destID, *destKind);
  if (!destSettings) return Unexpected(std::move(destSettings).error());

  const std::string_view sourceName = connection::connTypeName(*sourceKind);
  const std::string_view destName = connection::connTypeName(*destKind);
  if (!validDef(*sourceKind, ConnRole::source))
    return Fail(8127, {}, fmt::format("\"{}\" not supported for source", sourceName));
  if (!validDef(*destKind, ConnRole::destination))
    return Fail(8127, {}, fmt::format("\"{}\" not supported for destination", destName));
  if (!sourceAvailable(*sourceKind))
    return Unexpected(
        ErrorFmt{kNotAvailableCode,
                 fmt::format("\"{}\" is not available as source in this build", sourceName)});

  // Checked before the destination is built, since opening the destination empties its file.
  if (auto distinct = checkNotOwnSource(*sourceSettings, *destSettings); !distinct) return distinct;

  auto destination =
      makeDestination(DestinationSpec{*destKind, std::move(destSettings).value(), *mapping,
                                      job.destination_config, jobName, *sourceKind,
                                      static_cast<bool>(foreachRow)});
  // No destination for this kind fails with code 9000.
  if (!destination)
    return Unexpected(
        ErrorFmt{kNotAvailableCode,
                 fmt::format("\"{}\" is not available as destination in this build", destName)});

  if (auto prepared = destination->init(store); !prepared)
    return Unexpected(ErrorFmt{kPrepareCode, prepared.error()});
  auto settings = pipelineSettings(job.destination_config, store);
  if (!settings) return Unexpected(ErrorFmt{kPrepareCode, settings.error()});
  // Created after `init` and the settings succeed, so every later return finalizes the
  // destination. Because it is declared before the source, the source is destroyed first.
  const FinalizeGuard finalize(*destination);
  if (auto header = destination->writeHeader(); !header)
    return Unexpected(ErrorFmt{kHeaderCode, header.error()});

  std::unique_ptr<sources::Source> source;
  std::vector<package::dataflowMapping> planned = *mapping;
  // Fields are found by variable for the variable source, by slot for JSON and XML, by column for
  // XLSX and by position for other files; database sources switch to slot below.
  FieldAddressing addressing = *sourceKind == ConnType::vars ? FieldAddressing::variable
                               : *sourceKind == ConnType::json || *sourceKind == ConnType::xml
                                   ? FieldAddressing::slot
                               : *sourceKind == ConnType::xlsx ? FieldAddressing::column
                                                               : FieldAddressing::position;
  // The database source is opened after the header because it reads the destination's probed
  // column types.
  if (connection::isDatabaseKind(*sourceKind)) {
    auto opened = openDatabaseSource(*sourceSettings, job, *mapping, *destination);
    if (!opened) return Unexpected(std::move(opened).error());
    // In copy-all mode the query's columns replace the configured mapping and go to the
    // destination as its columns.
    if (destination->copyAll()) {
      planned = copyAllMapping((*opened)->columnNames());
      if (auto header = writeCopyAllHeader(*destination, (*opened)->columnNames()); !header)
        return header;
    }
    source = std::move(opened).value();
    addressing = FieldAddressing::slot;
  } else {
    auto opened = openSource(*sourceSettings, job, *mapping, *omitRows, store);
    if (!opened) return Unexpected(std::move(opened).error());
    source = std::move(opened).value();
    // With a processor to spare the source is read and decoded beside the
    // row loop; otherwise the row loop reads it itself.
    if (source->canReadAhead() && spareProcessor)
      source = std::make_unique<sources::ReadAheadSource>(std::move(source));
  }
  // The flag marks XML sources for the plan.
  auto plan = MappingPlan::build(jobID, planned, addressing, *sourceKind == ConnType::xml);
  if (!plan) return Unexpected(std::move(plan).error());

  // The settings are completed with values resolved earlier before the pipeline takes them.
  settings->jobID = std::string(jobID);
  settings->jobName = jobName;
  settings->omitRows = *omitRows;
  settings->skipRule = std::move(skipRule).value();
  settings->foreachRow = foreachRow;
  RowPipeline pipeline(*plan, *destination, std::move(settings).value());
  return pipeline.run(*source);
}

std::vector<Status> checkStageFiles(std::span<const jobsConfig* const> stage) {
  std::vector<Status> outcomes(stage.size());
  // Fewer than two jobs cannot conflict, so every outcome stays a success.
  if (stage.size() < 2) return outcomes;
  std::vector<std::optional<ConnectionFile>> read(stage.size());
  std::vector<std::optional<ConnectionFile>> written(stage.size());
  for (std::size_t i = 0; i < stage.size(); ++i) {
    // Only enabled dataflow jobs are checked; the others keep empty entries.
    if (stage[i]->type != "dataflow" || stage[i]->disable) continue;
    read[i] = existingFile(stage[i]->source_config.connection_id);
    written[i] = existingFile(stage[i]->destination_config.connection_id);
  }
  // A job's own source is checked when it starts; here only the others'.
  for (std::size_t writer = 0; writer < stage.size(); ++writer) {
    if (!written[writer]) continue;
    for (std::size_t reader = 0; reader < stage.size(); ++reader) {
      // A job is never compared with itself; a match needs the same device and inode.
      if (reader == writer || !read[reader] || read[reader]->device != written[writer]->device ||
          read[reader]->inode != written[writer]->inode)
        continue;
      outcomes[writer] = Unexpected(ErrorFmt{
          kPrepareCode,
          fmt::format("destination {} is the source file {} of \"{}\" in the same stage; writing "
                      "it would empty it before it is read",
                      written[writer]->path, read[reader]->path, stage[reader]->name)});
      // Each writer gets only the error for the first reader that matches.
      break;
    }
  }
  return outcomes;
}

}  // namespace korvel::dataflow
