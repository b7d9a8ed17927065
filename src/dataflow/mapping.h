#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "dataflow/serializers.h"
#include "expr/row_program.h"
#include "package/model.h"

namespace korvel::dataflow {

// Where a row position takes its value from.
enum class MappingKind { field, constant, variable, expression };

// How the source names the fields that field entries read.
enum class FieldAddressing {
  position,  // column_source is the field's position, counted from 0
  variable,  // the variable source: column_source names a variable
  slot,      // the source fills each entry's own slot (database, JSON, XML)
  column     // column_source is a worksheet column name (A, B, ..., AA, ...)
};

struct MappingEntry {
  MappingKind kind = MappingKind::field;
  std::size_t position = 0;   // field entries: the field read; may be beyond any record
  bool positionValid = true;  // false for a negative position
  std::string text;           // constant text or variable name
  bool trimSpace = false;
  bool unescapeXml = false;  // references in the text are resolved after trim and conversion
};

// One "mapping.<type>.<n|this>" inside an expression or skip rule.
struct RowReference {
  std::size_t offset = 0;  // where it stands in the text as written
  std::size_t length = 0;
  std::string type;
  std::string index;  // the digits, or "this"
};

// The references of `text`, left to right.
std::vector<RowReference> findRowReferences(std::string_view text);

// The text form of a row value as expressions receive it; fails with code
// 8065 for a type without one.
Result<std::string> varValuesTypes(const Value& value);

// A mapping expression or skip rule with its references rewritten to the
// generated names.
struct RowExpression {
  std::size_t position = 0;  // the row position it fills (mapping expressions)
  std::string written;
  std::string rewritten;
  struct Reference {
    std::string name;
    std::string type;
    std::string index;  // digits or "this"
  };
  std::vector<Reference> references;  // each generated name once
};

// Builds the rewritten form. `mappingIndex` is appended to the generated
// names of mapping expressions; skip rules have none.
RowExpression rewriteRowExpression(std::string_view jobID, std::string_view written,
                                   std::optional<std::size_t> mappingIndex);

// The mapping of one dataflow, read once per run.
class MappingPlan {
 public:
  // Fails with code 8060 for a field entry whose column_source is not an
  // integer when fields are addressed by position, and with 8054 for one
  // that is not a column name when they are addressed by column.
  // `xmlSource` honours source_xml_unescape.
  static Result<MappingPlan> build(std::string_view jobID,
                                   const std::vector<package::dataflowMapping>& mapping,
                                   FieldAddressing addressing, bool xmlSource = false);

  const std::vector<MappingEntry>& entries() const { return entries_; }
  const std::vector<RowExpression>& expressions() const { return expressions_; }
  const std::vector<std::size_t>& omitted() const { return omitted_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<MappingEntry> entries_;
  std::vector<RowExpression> expressions_;
  std::vector<std::size_t> omitted_;
};

// A mapping expression or skip rule as one run uses it: compiled (unless
// the job has it already) and bound to its row references at the first row,
// then run row after row without a name lookup or a lock.
class BoundRowExpression {
 public:
  BoundRowExpression(std::string jobID, RowExpression expression, bool isSkipRule);

  const RowExpression& expression() const { return expression_; }
  // Reads the texts of the references from `row`; `ownPosition` is what
  // "this" reads (a skip rule has none). Codes 8064 and 8065.
  Status readReferences(const Row& row, std::optional<std::size_t> ownPosition);
  // Compiles and binds at the first call; the engine's message on failure.
  PlainStatus prepare();
  // Runs with the texts read last; the engine's message on failure.
  PlainResult<Value> run();

 private:
  struct Reference {
    std::optional<std::int64_t> index;  // none for "this" or an unreadable index
    bool isThis = false;
  };

  std::string jobID_;
  RowExpression expression_;
  bool isSkipRule_;
  std::vector<std::string> names_;
  std::vector<std::string> types_;
  std::vector<Reference> references_;
  std::vector<std::string_view> texts_;  // by reference; valid until the row changes
  std::vector<std::string> scratch_;     // texts of values that are not text
  std::optional<expr::RowProgram> program_;
};

// Runs the mapping expressions of a row in order, each seeing the results
// of the earlier ones.
class MappingExpressions {
 public:
  MappingExpressions(const std::string& jobID, const std::vector<RowExpression>& expressions);

  bool empty() const { return expressions_.empty(); }
  // getValueFromExprInMapping: errors carry codes 8064 to 8068.
  Status apply(Row& row);

 private:
  std::vector<BoundRowExpression> expressions_;
};

// The skip rule of a job, compiled once per job at the first row.
class SkipRule {
 public:
  SkipRule(std::string jobID, std::string_view rule);

  // getValueFromSkipRule: errors carry codes 8064, 8065, 8067 or 8069.
  Result<bool> skips(const Row& row);

 private:
  BoundRowExpression rule_;
};

// Parses an integer index written as optional sign and decimal digits.
std::optional<std::int64_t> parseIndex(std::string_view text);

}  // namespace korvel::dataflow
