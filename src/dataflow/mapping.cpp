/*
 * Turns a dataflow's mapping into per-position entries and rewrites each "mapping.<type>.<n|this>"
 * reference in expressions and skip rules into a generated variable name. MappingPlan::build reads
 * each mapping entry once, deciding its kind and field position and collecting rewritten
 * expressions and omitted positions. BoundRowExpression reads the referenced row values as texts,
 * compiles and binds the rewritten text with the expression engine at its first prepare, and then
 * runs it row after row. MappingExpressions applies the mapping expressions in order, storing each
 * result at its own row position, while SkipRule runs the skip rule to decide whether a row is
 * dropped.
 */
#include "dataflow/mapping.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/time_layout.h"
#include "db/number_text.h"
#include "expr/engine.h"
#include "vars/store.h"
#include "xlsx/column_name.h"

namespace korvel::dataflow {
namespace {

// Every row reference starts with this prefix; matchAt assumes the text at `at` begins with it.
constexpr std::string_view kPrefix = "mapping.";

bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The reference starting at `at`; a length of 0 when there is none.
RowReference matchAt(std::string_view text, std::size_t at) {
  RowReference found;
  // After the prefix, a non-empty run of lowercase letters forms the type, and it must be followed
  // by '.'.
  std::size_t i = at + kPrefix.size();
  const std::size_t typeStart = i;
  while (i < text.size() && isLower(text[i])) ++i;
  if (i == typeStart || i >= text.size() || text[i] != '.') return found;
  const std::string_view type = text.substr(typeStart, i - typeStart);
  ++i;
  const std::size_t indexStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  // Example: "mapping.field.12" gives type "field", index "12" and length 16; "mapping.field.this"
  // gives index "this"; "mapping.field.x" and "mapping.Field.1" give length 0. Digits end the
  // match, so in "mapping.field.12abc" only the first 16 characters form the reference.
  if (i == indexStart) {
    if (text.substr(i, 4) != "this") return found;
    i += 4;
  }
  found.offset = at;
  found.length = i - at;
  found.type = std::string(type);
  found.index = std::string(text.substr(indexStart, i - indexStart));
  return found;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::int64_t> parseIndex(std::string_view text) {
  // A leading '+' is dropped here because from_chars rejects it; a lone "+", trailing characters
  // or an out-of-range number give nullopt.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<RowReference> findRowReferences(std::string_view text) {
  std::vector<RowReference> found;
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos;) {
    RowReference reference = matchAt(text, at);
    // On no match the search moves on by one character, so "mapping.mapping.field.1" still finds
    // the reference starting at offset 8.
    if (reference.length == 0) {
      at = text.find(kPrefix, at + 1);
      continue;
    }
    // A match resumes after its own end, so references never overlap.
    const std::size_t next = at + reference.length;
    found.push_back(std::move(reference));
    at = text.find(kPrefix, next);
  }
  return found;
}

Result<std::string> varValuesTypes(const Value& value) {
  if (value.isText()) return value.text();
  // An absent value reaches the expression as an empty text, a bool as "1" or "0".
  if (value.isAbsent()) return std::string();
  if (value.isInt()) return std::to_string(value.integer());
  if (value.isFloat()) return formatFloat(value.number());
  if (value.isBool()) return std::string(value.boolean() ? "1" : "0");
  if (value.isDateTime()) {
    return formatTime(value.dateTime(), "2006-01-02 15:04:05.999999999 -0700 MST");
  }
  // Remaining types are looked up in the value's storage: bytes as their raw data, a big integer
  // as its text.
  const auto& storage = value.storage();
  if (const auto* bytes = std::get_if<Bytes>(&storage)) return bytes->data;
  if (const auto* big = std::get_if<BigInt>(&storage)) return big->text;
  if (const auto* decimal = std::get_if<Decimal>(&storage)) {
    // Digits as written by the server, without trailing zeros; a special
    // value such as NaN as it is.
    auto plain = db::exactDecimalText(decimal->text);
    return plain ? std::move(plain).value() : decimal->text;
  }
  // Any other type cannot be handed to an expression.
  return Fail(8065, {}, fmt::format("type {} not supported for expression", value.typeName()));
}

RowExpression rewriteRowExpression(std::string_view jobID, std::string_view written,
                                   std::optional<std::size_t> mappingIndex) {
  RowExpression expression;
  expression.written = std::string(written);
  expression.rewritten = std::string(written);
  for (const RowReference& found : findRowReferences(written)) {
    // The mapping index is appended without a separator: job "7", reference "mapping.field.2" in
    // entry 3 gives "job_7_mapping_field_23".
    std::string name = fmt::format("job_{}_mapping_{}_{}", jobID, found.type, found.index);
    if (mappingIndex) name += std::to_string(*mappingIndex);
    // Every occurrence of the reference text is replaced, but each generated name is listed once,
    // so a reference written twice is bound once.
    const bool seen = std::any_of(expression.references.begin(), expression.references.end(),
                                  [&](const auto& known) { return known.name == name; });
    replaceAll(expression.rewritten, written.substr(found.offset, found.length), name);
    if (!seen) expression.references.push_back({std::move(name), found.type, found.index});
  }
  return expression;
}

Result<MappingPlan> MappingPlan::build(std::string_view jobID,
                                       const std::vector<package::dataflowMapping>& mapping,
                                       FieldAddressing addressing, bool xmlSource) {
  MappingPlan plan;
  // The flags are tested in the order variable, expression, value; only plain field entries use
  // apply_expression and the addressing.
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    const package::dataflowMapping& source = mapping[i];
    MappingEntry entry;
    entry.trimSpace = source.trim_space;
    entry.unescapeXml = xmlSource && source.source_xml_unescape;
    entry.text = source.column_source;
    std::string expression;
    if (source.source_is_variable) {
      entry.kind = MappingKind::variable;
    } else if (source.source_is_expression) {
      entry.kind = MappingKind::expression;
      expression = source.column_source;
    } else if (source.source_is_value) {
      entry.kind = MappingKind::constant;
    } else {
      // A field entry's optional expression; an empty one adds nothing to the expression list.
      expression = source.apply_expression;
      if (addressing == FieldAddressing::variable) {
        entry.kind = MappingKind::variable;
      } else if (addressing == FieldAddressing::slot) {
        entry.position = i;
      } else if (addressing == FieldAddressing::column) {
        const auto column = xlsx::columnNumber(source.column_source);
        if (!column) return Fail(8054, source.column_source, column.error());
        // The 1-based column number becomes a 0-based field position.
        entry.position = *column - 1;
      } else {
        const auto position = parseIndex(source.column_source);
        if (!position) return Fail(8060, source.column_source);
        // A negative position is kept as invalid with position 0, so the pipeline fills that slot
        // with an absent value.
        entry.positionValid = *position >= 0;
        entry.position = entry.positionValid ? static_cast<std::size_t>(*position) : 0;
      }
    }
    if (!expression.empty()) {
      // The entry index makes the generated names unique per entry and is also where the result is
      // stored.
      RowExpression rewritten = rewriteRowExpression(jobID, expression, i);
      rewritten.position = i;
      plan.expressions_.push_back(std::move(rewritten));
    }
    // Indices are pushed in increasing order, which keptRow relies on when it drops omitted
    // values.
    if (source.omit) plan.omitted_.push_back(i);
    plan.entries_.push_back(std::move(entry));
  }
  return plan;
}

BoundRowExpression::BoundRowExpression(std::string jobID, RowExpression expression,
                                       bool isSkipRule)
    : jobID_(std::move(jobID)), expression_(std::move(expression)), isSkipRule_(isSkipRule) {
  // names_, types_ and references_ are parallel to expression_.references; each index is parsed
  // once here.
  for (const auto& reference : expression_.references) {
    names_.push_back(reference.name);
    types_.push_back(reference.type);
    const bool isThis = reference.index == "this";
    references_.push_back({isThis ? std::nullopt : parseIndex(reference.index), isThis});
  }
  // Sized once so each row only overwrites the texts.
  texts_.resize(references_.size());
  scratch_.resize(references_.size());
}

Status BoundRowExpression::readReferences(const Row& row, std::optional<std::size_t> ownPosition) {
  // For an empty row `last` is -1, so every numeric reference fails.
  const std::int64_t last = static_cast<std::int64_t>(row.size()) - 1;
  for (std::size_t k = 0; k < references_.size(); ++k) {
    const Reference& reference = references_[k];
    const Value* value = nullptr;
    if (reference.isThis) {
      // A skip rule has no own position, so "this" reads an empty text.
      if (!ownPosition) {
        texts_[k] = {};
        continue;
      }
      value = &row[*ownPosition];
    } else {
      // The index holds digits only, so a missing value means it overflowed int64; both that and
      // an index past the row fail with 8064.
      if (!reference.index || *reference.index > last) {
        return Fail(8064, {},
                    fmt::format("error calling index {} in error expression <<{}>> where record "
                                "max index is {}",
                                expression_.references[k].index, expression_.written, last));
      }
      value = &row[static_cast<std::size_t>(*reference.index)];
    }
    // Text values are viewed in place without copying; other values are formatted into scratch_,
    // which owns what texts_ then views.
    if (value->isText()) {
      texts_[k] = value->text();
      continue;
    }
    auto text = varValuesTypes(*value);
    if (!text) return Unexpected(std::move(text).error());
    scratch_[k] = std::move(text).value();
    texts_[k] = scratch_[k];
  }
  return {};
}

PlainStatus BoundRowExpression::prepare() {
  // A bound program means the compile and bind already happened.
  if (program_) return {};
  auto& engine = expr::expressionEngine();
  // Compiled programs are kept by the engine per job, so only the first expression with this text
  // compiles it; each BoundRowExpression still binds its own program.
  if (!engine.HasExprDataflow(jobID_, expression_.rewritten, isSkipRule_)) {
    auto compiled = engine.CompileExprDataflow(jobID_, expression_.rewritten, names_, isSkipRule_,
                                               types_, vars::globalVariables());
    if (!compiled) return compiled;
  }
  auto bound =
      engine.BindExprDataflow(jobID_, expression_.rewritten, names_, isSkipRule_, types_);
  if (!bound) return PlainFail(std::move(bound).error());
  program_.emplace(std::move(bound).value());
  return {};
}

PlainResult<Value> BoundRowExpression::run() {
  // Requires a successful prepare and a readReferences for the current row; text k feeds the k-th
  // name.
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    if (auto set = program_->setText(k, texts_[k]); !set) return PlainFail(std::move(set).error());
  }
  return program_->run();
}

MappingExpressions::MappingExpressions(const std::string& jobID,
                                       const std::vector<RowExpression>& expressions) {
  expressions_.reserve(expressions.size());
  for (const RowExpression& expression : expressions) {
    expressions_.emplace_back(jobID, expression, false);
  }
}

Status MappingExpressions::apply(Row& row) {
  for (BoundRowExpression& bound : expressions_) {
    const RowExpression& expression = bound.expression();
    // "this" reads the expression's own position: the field value just filled for a field entry,
    // an absent value for an expression entry.
    if (auto read = bound.readReferences(row, expression.position); !read) return read;
    if (auto ready = bound.prepare(); !ready) return Fail(8066, expression.rewritten, ready.error());
    auto result = bound.run();
    if (!result) return Fail(8068, expression.rewritten, result.error());
    // The result is stored before the next expression runs, so later expressions see it.
    row[expression.position] = std::move(result).value();
  }
  return {};
}

// A skip rule gets no mapping index appended to its generated names.
SkipRule::SkipRule(std::string jobID, std::string_view rule)
    : rule_(jobID, rewriteRowExpression(jobID, rule, std::nullopt), true) {}

Result<bool> SkipRule::skips(const Row& row) {
  if (auto read = rule_.readReferences(row, std::nullopt); !read) return Unexpected(read.error());
  if (auto ready = rule_.prepare(); !ready) {
    // A prepare failure reports the rule as written, a run failure its rewritten form.
    return Fail(8067, rule_.expression().written, ready.error());
  }
  auto result = rule_.run();
  if (!result) return Fail(8069, rule_.expression().rewritten, result.error());
  // Only a bool true skips the row; false or any other result type keeps it.
  return result->isBool() && result->boolean();
}

}  // namespace korvel::dataflow
