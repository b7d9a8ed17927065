#include "dataflow/pipeline.h"

#include <fmt/format.h>

#include "core/logger.h"
#include "core/stop_signal.h"
#include "sources/xml/html_unescape.h"
#include "vars/store.h"

namespace korvel::dataflow {
namespace {

// Without the blanks at both ends (space, tab, line breaks, form feeds).
// A byte test rather than find_first_not_of: padded fixed-width fields
// make this a hot path.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::int64_t kRowWriteCode = 8015;
constexpr std::int64_t kFieldConversionCode = 8058;

}  // namespace

ErrorFmt rowInsertingError(connection::ConnType destKind, std::int64_t rowIndex,
                           std::string_view error, std::int64_t code, const Row* row) {
  const std::string_view verb = destKind == connection::ConnType::vars ? "processing" : "inserting";
  std::string message =
      fmt::format("error {} row #{} in destination: {}", verb, rowIndex + 1, error);
  if (row != nullptr) message += " - Row data: " + formatV(Value(ValueList(*row)));
  return ErrorFmt{code, std::move(message)};
}

ErrorFmt RowPipeline::failedRowError(const FailedRow& failed, std::string_view error) const {
  return rowInsertingError(destination_.kind(), failed.rowIndex, error, kRowWriteCode,
                           &failed.values);
}

RowPipeline::RowPipeline(const MappingPlan& plan, Destination& destination,
                         PipelineSettings settings)
    : plan_(plan),
      destination_(destination),
      settings_(std::move(settings)),
      expressions_(settings_.jobID, plan.expressions()),
      row_(plan.size()),
      convertsText_(destination.convertsText()) {
  if (settings_.skipRule) skipRule_.emplace(settings_.jobID, *settings_.skipRule);
  counts_.skipRuleActive = skipRule_.has_value();
  for (std::size_t i = 0; i < plan_.entries().size(); ++i) {
    const MappingEntry& entry = plan_.entries()[i];
    FieldCopy copy = FieldCopy::general;
    if (entry.kind == MappingKind::field && entry.positionValid && !entry.trimSpace &&
        !entry.unescapeXml)
      copy =
          convertsText_ && !destination_.takesTextAsIs(i) ? FieldCopy::converted : FieldCopy::asIs;
    fieldCopies_.push_back(copy);
  }
}

Status RowPipeline::run(sources::Source& source) {
  ProgressBoard::Entry progressEntry(Logger::instance().progress(), settings_.jobName, true);
  JobProgress& progress = progressEntry.progress();
  const bool single = source.singleRow();
  const sources::RowErrorScope scope = source.rowErrorScope();
  if (single || scope == sources::RowErrorScope::none) settings_.ignoreRowError = false;
  const auto transferred = [&] {
    return !single && settings_.rowsToTransfer > 0 && counts_.inserted >= settings_.rowsToTransfer;
  };
  while (true) {
    if (transferred()) {
      // Rows in flight that the target refuses give their places back.
      if (auto settled = settleRowsInFlight(); !settled) return settled;
      if (transferred()) break;
    }
    // Checked between rows, so a stopped run leaves only whole rows.
    if (auto running = checkStop(); !running) return afterRowsInFlight(std::move(running));
    auto record = source.next();
    if (!record) return afterRowsInFlight(Unexpected(std::move(record).error()));
    if (!*record) break;
    if (!single && rowIndex_ < settings_.omitRows) {
      ++rowIndex_;
      continue;
    }
    auto outcome = processRecord(**record, scope);
    if (holdsLargeValue_) releaseRow();
    if (!outcome) {
      RowFailure failure = std::move(outcome).error();
      if (settings_.ignoreRowError && failure.ignorable) {
        if (auto settled = settleRowsInFlight(); !settled) return settled;
        ignoringRowError(failure.ignoredMessage);
        continue;
      }
      return afterRowsInFlight(Unexpected(std::move(failure.error)));
    }
    ++(*outcome == Outcome::written ? counts_.inserted : counts_.skipped);
    ++rowIndex_;
    settleRejectedRows();
    publishProgress(progress, source);
    if (single) break;
  }
  if (auto flushed = destination_.flushPending(); !flushed)
    return Unexpected(earlierRowsError(flushed.error()));
  settleRejectedRows();
  return destination_.endTransaction(counts_);
}

// Rows written before this point may still be in flight (a batch the
// server is inserting); their outcome is reported before anything that
// follows them.
Status RowPipeline::settleRowsInFlight() {
  if (auto settled = destination_.settleInFlight(); !settled)
    return Unexpected(earlierRowsError(settled.error()));
  settleRejectedRows();
  return {};
}

Status RowPipeline::afterRowsInFlight(Status failure) {
  if (auto settled = settleRowsInFlight(); !settled) return settled;
  return failure;
}

// A failure of rows accepted earlier: of the row that completed a refused
// batch where the destination knows it, else of the pending rows (8050).
ErrorFmt RowPipeline::earlierRowsError(std::string_view error) {
  if (auto failed = destination_.takeFailedRow()) return failedRowError(*failed, error);
  return FormatError(8050, {}, error);
}

// Relaxed stores are plain moves: the row path never waits for the
// reporter. The source's share read is asked for now and then only.
void RowPipeline::publishProgress(JobProgress& progress, const sources::Source& source) const {
  constexpr std::int64_t kFractionEvery = 4096;
  progress.rowsRead.store(rowIndex_, std::memory_order_relaxed);
  progress.rowsWritten.store(counts_.inserted, std::memory_order_relaxed);
  progress.rowsSkipped.store(counts_.skipped, std::memory_order_relaxed);
  if (rowIndex_ % kFractionEvery == 1) {
    if (const auto fraction = source.fractionRead()) {
      progress.permilleRead.store(static_cast<std::int32_t>(*fraction * 1000), std::memory_order_relaxed);
    }
  }
}

// Rows a batch retry rejected were counted as inserted when the batch took
// them; they become row errors, reported with their own row numbers.
void RowPipeline::settleRejectedRows() {
  for (const RejectedRow& rejected : destination_.takeRejectedRows()) {
    logRowError(rejected.rowIndex, rejected.message);
    --counts_.inserted;
    ++counts_.errors;
  }
}

void RowPipeline::logRowError(std::int64_t rowIndex, const std::string& message) const {
  if (settings_.logRowError)
    Logger::instance().Print(fmt::format("WARNING: error in row #{} - {}", rowIndex + 1, message),
                             Level::kWarning);
}

void RowPipeline::ignoringRowError(const std::string& message) {
  logRowError(rowIndex_, message);
  ++counts_.errors;
  ++rowIndex_;
}

Status RowPipeline::fillRow(const sources::Record& record) {
  const auto& entries = plan_.entries();
  const bool plainText = !record.isTyped();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MappingEntry& entry = entries[i];
    // Most fields of most files: a text taken as it is or converted for its
    // column, without the general path's checks.
    const FieldCopy copy = fieldCopies_[i];
    if (copy != FieldCopy::general && plainText && entry.position < record.size() &&
        record.movable(entry.position) == nullptr) {
      const std::string_view field = record.fields()[entry.position];
      if (copy == FieldCopy::asIs) {
        row_[i].assignText(field);
      } else if (auto converted = destination_.convertText(i, field, row_[i]); !converted) {
        return converted;
      }
      continue;
    }
    if (auto filled = fillEntry(record, i, entry); !filled) return filled;
  }
  return {};
}

Status RowPipeline::fillEntry(const sources::Record& record, std::size_t slot,
                              const MappingEntry& entry) {
  switch (entry.kind) {
    case MappingKind::field:
      return fillField(record, slot, entry);
    case MappingKind::constant:
      row_[slot].assignText(entry.text);
      break;
    case MappingKind::variable: {
      auto text = vars::globalVariables().GetStringVarValue(entry.text, {});
      if (!text) return Fail(8048, {}, text.error());
      row_[slot].assignText(entry.trimSpace ? trimmed(*text) : std::string_view(*text));
      break;
    }
    case MappingKind::expression:
      row_[slot] = Value();
      break;
  }
  return {};
}

Status RowPipeline::fillField(const sources::Record& record, std::size_t slot,
                              const MappingEntry& entry) {
  Value& value = row_[slot];
  if (!entry.positionValid || entry.position >= record.size()) {
    value = Value();
    return {};
  }
  if (record.isTyped()) {
    Value& typed = record.values()[entry.position];
    // A text is copied into the slot's own buffer rather than moved, so
    // neither side allocates again for the next row.
    if (typed.isText()) {
      value.assignText(typed.text());
    } else {
      value = std::move(typed);
    }
    return {};
  }
  std::string_view field = record.fields()[entry.position];
  if (entry.trimSpace) field = trimmed(field);
  if (!convertsText_) {
    if (record.movable(entry.position) != nullptr && !entry.trimSpace && !entry.unescapeXml) {
      value = Value(record.takeField(entry.position));
      holdsLargeValue_ = true;
    } else {
      value.assignText(field);
    }
  } else {
    if (auto converted = destination_.convertText(slot, field, value); !converted)
      return converted;
  }
  // References are resolved last, and only in what is still text: an
  // escaped digit is no number for an integer column.
  if (entry.unescapeXml && value.isText()) {
    sources::xml::unescapeHtml(value.text(), unescaped_);
    value.assignText(unescaped_);
  }
  return {};
}

// A large value taken from the source is not kept for the next row, which
// would otherwise reuse its buffer and hold it to the end of the run.
void RowPipeline::releaseRow() {
  for (Value& value : row_) value = Value();
  kept_.clear();
  holdsLargeValue_ = false;
}

// The row is not read again after the write, so its values move.
Row& RowPipeline::keptRow() {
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

RowPipeline::RowResult RowPipeline::processRecord(const sources::Record& record,
                                                  sources::RowErrorScope scope) {
  const bool wholeRow = scope == sources::RowErrorScope::wholeRow;
  const auto fail = [&](ErrorFmt error, bool ignorable, std::string ignoredMessage = {}) {
    if (wholeRow) ignoredMessage = error.message;
    return Unexpected(
        RowFailure{std::move(error), std::move(ignoredMessage), ignorable || wholeRow});
  };
  const connection::ConnType kind = destination_.kind();

  if (const ErrorFmt* error = record.error()) return fail(*error, true, error->message);
  if (auto filled = fillRow(record); !filled) {
    // Only a field conversion error may be passed over; it carries 8058.
    const bool conversion = filled.error().code == kFieldConversionCode;
    ErrorFmt error = std::move(filled).error();
    std::string message = conversion ? error.message : std::string();
    return fail(std::move(error), conversion, std::move(message));
  }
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
  Row& written = keptRow();
  if (record.isTyped()) {
    if (auto adapted = destination_.adaptTypedRow(written); !adapted)
      return fail(rowInsertingError(kind, rowIndex_, adapted.error(), kRowWriteCode, nullptr),
                  false);
  }
  if (auto wrote = destination_.write(written, rowIndex_); !wrote) {
    if (auto failed = destination_.takeFailedRow())
      return fail(failedRowError(*failed, wrote.error()), true, wrote.error());
    return fail(rowInsertingError(kind, rowIndex_, wrote.error(), kRowWriteCode, &written), true,
                wrote.error());
  }
  if (settings_.foreachRow && !settings_.ignoreRowError) {
    if (auto ran = settings_.foreachRow(); !ran) return fail(std::move(ran).error(), false);
  }
  return Outcome::written;
}

}  // namespace korvel::dataflow
