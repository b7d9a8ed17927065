#include "dataflow/pipeline.h"

#include <fmt/format.h>

#include "core/logger.h"
#include "vars/store.h"

namespace korvel::dataflow {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

constexpr std::int64_t kRowWriteCode = 8015;

}  // namespace

ErrorFmt rowInsertingError(connection::ConnType destKind, std::int64_t rowIndex,
                           std::string_view error, std::int64_t code, const Row* row) {
  const std::string_view verb = destKind == connection::ConnType::vars ? "processing" : "inserting";
  std::string message =
      fmt::format("error {} row #{} in destination: {}", verb, rowIndex + 1, error);
  if (row != nullptr) message += " - Row data: " + formatV(Value(ValueList(*row)));
  return ErrorFmt{code, std::move(message)};
}

RowPipeline::RowPipeline(const MappingPlan& plan, Destination& destination,
                         PipelineSettings settings)
    : plan_(plan),
      destination_(destination),
      settings_(std::move(settings)),
      expressions_(settings_.jobID, plan.expressions()),
      row_(plan.size()) {
  if (settings_.skipRule) skipRule_.emplace(settings_.jobID, *settings_.skipRule);
  counts_.skipRuleActive = skipRule_.has_value();
}

Status RowPipeline::run(sources::Source& source) {
  const bool single = source.singleRow();
  const sources::RowErrorScope scope = source.rowErrorScope();
  if (single || scope == sources::RowErrorScope::none) settings_.ignoreRowError = false;
  while (single || settings_.rowsToTransfer <= 0 || counts_.inserted < settings_.rowsToTransfer) {
    auto record = source.next();
    if (!record) return Unexpected(std::move(record).error());
    if (!*record) break;
    if (!single && rowIndex_ < settings_.omitRows) {
      ++rowIndex_;
      continue;
    }
    auto outcome = processRecord(**record, scope);
    if (!outcome) {
      RowFailure failure = std::move(outcome).error();
      if (settings_.ignoreRowError && failure.ignorable) {
        ignoringRowError(failure.ignoredMessage);
        continue;
      }
      return Unexpected(std::move(failure.error));
    }
    ++(*outcome == Outcome::written ? counts_.inserted : counts_.skipped);
    ++rowIndex_;
    if (single) break;
  }
  return destination_.endTransaction(counts_);
}

void RowPipeline::ignoringRowError(const std::string& message) {
  if (settings_.logRowError)
    Logger::instance().Print(fmt::format("WARNING: error in row #{} - {}", rowIndex_ + 1, message),
                             Level::kWarning);
  ++counts_.errors;
  ++rowIndex_;
}

Status RowPipeline::fillRow(sources::Record record) {
  const auto& entries = plan_.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MappingEntry& entry = entries[i];
    switch (entry.kind) {
      case MappingKind::field:
        if (entry.positionValid && entry.position < record.size()) {
          const std::string_view field = record[entry.position];
          row_[i] = Value(std::string(entry.trimSpace ? trimmed(field) : field));
        } else {
          row_[i] = Value();
        }
        break;
      case MappingKind::constant:
        row_[i] = Value(entry.text);
        break;
      case MappingKind::variable: {
        auto text = vars::globalVariables().GetStringVarValue(entry.text, {});
        if (!text) return Fail(8048, {}, text.error());
        row_[i] = Value(std::string(entry.trimSpace ? trimmed(*text) : std::string_view(*text)));
        break;
      }
      case MappingKind::expression:
        row_[i] = Value();
        break;
    }
  }
  return {};
}

// The row is not read again after the write, so its values move.
const Row& RowPipeline::keptRow() {
  if (plan_.omitted().empty()) return row_;
  kept_.clear();
  std::size_t next = 0;
  for (std::size_t i = 0; i < row_.size(); ++i) {
    if (next < plan_.omitted().size() && plan_.omitted()[next] == i) {
      ++next;
      continue;
    }
    kept_.push_back(std::move(row_[i]));
  }
  return kept_;
}

RowPipeline::RowResult RowPipeline::processRecord(sources::Record record,
                                                  sources::RowErrorScope scope) {
  const bool wholeRow = scope == sources::RowErrorScope::wholeRow;
  const auto fail = [&](ErrorFmt error, bool ignorable, std::string ignoredMessage = {}) {
    if (wholeRow) ignoredMessage = error.message;
    return Unexpected(
        RowFailure{std::move(error), std::move(ignoredMessage), ignorable || wholeRow});
  };
  const connection::ConnType kind = destination_.kind();

  if (auto filled = fillRow(record); !filled) return fail(std::move(filled).error(), false);
  if (!expressions_.empty()) {
    if (auto applied = expressions_.apply(row_); !applied) {
      const ErrorFmt& error = applied.error();
      return fail(rowInsertingError(kind, rowIndex_, error.message, error.code, &row_), false);
    }
  }
  if (skipRule_) {
    auto skip = skipRule_->skips(row_);
    if (!skip) return fail(std::move(skip).error(), false);
    if (*skip) return Outcome::skipped;
  }
  const Row& written = keptRow();
  if (auto wrote = destination_.write(written, rowIndex_); !wrote) {
    return fail(rowInsertingError(kind, rowIndex_, wrote.error(), kRowWriteCode, &written), true,
                wrote.error());
  }
  if (settings_.foreachRow && !settings_.ignoreRowError) {
    if (auto ran = settings_.foreachRow(); !ran) return fail(std::move(ran).error(), false);
  }
  return Outcome::written;
}

}  // namespace korvel::dataflow
