/*
 * Builds the writer for each kind of dataflow destination and holds the steps they share.
 * Destination keeps the mapping, the destination names of the entries not omitted, and whether the
 * mapping is a single "*" to "*" copy-all; init checks the mapping and then calls the kind's open,
 * rows arrive through write, and endTransaction runs complete before logging the counts.
 * FileDestination gathers formatted rows in one buffer and passes them through a character-set
 * encoder into a file, while each file kind supplies its own open, row format, header and closing
 * text. VarsDestination stores values into variables instead, and makeDestination picks the class
 * from the connection kind.
 */
#include "dataflow/destination.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "connection/columns_len.h"
#include "core/logger.h"
#include "dataflow/database_destination.h"
#include "dataflow/xlsx_destination.h"
#include "encoding/byte_stream.h"
#include "encoding/reader_encoder.h"
#include "encoding/utf8.h"

namespace korvel::dataflow {

using connection::ConnType;
using package::dataflowMapping;

Destination::Destination(DestinationSpec spec) : spec_(std::move(spec)) {
  for (const dataflowMapping& entry : spec_.mapping) {
    // Omitted entries leave no name, and keptFlags skips the same entries, so both lists share one
    // index per kept column.
    if (!entry.omit) keptColumns_.push_back(entry.column_destination);
  }
  // Copy-all needs exactly one entry with "*" on both sides; two entries, or "*" on one side only,
  // make an ordinary mapping.
  copyAll_ = spec_.mapping.size() == 1 && spec_.mapping[0].column_source == "*" &&
             spec_.mapping[0].column_destination == "*";
}

// Reads one boolean member, named by the pointer to member, from each entry not omitted, giving
// one flag per name in keptColumns_ as the constructor built it; after replaceColumns the
// subclasses rebuild their flags in columnsReplaced.
std::vector<bool> Destination::keptFlags(bool dataflowMapping::*flag) const {
  std::vector<bool> flags;
  for (const dataflowMapping& entry : spec_.mapping) {
    if (!entry.omit) flags.push_back(entry.*flag);
  }
  return flags;
}

// Omitted entries are checked too. Fixed-width and ragged-right place columns by widths, so only
// they may leave column_destination empty; the index in a message is the zero-based position in
// the mapping.
PlainStatus Destination::checkMapping() const {
  const bool widthsOnly =
      spec_.kind == ConnType::fixed_width || spec_.kind == ConnType::ragged_right;
  for (std::size_t i = 0; i < spec_.mapping.size(); ++i) {
    if (spec_.mapping[i].column_source.empty())
      return PlainFail(fmt::format("column_source for mapping in index {} cannot be empty", i));
    if (!widthsOnly && spec_.mapping[i].column_destination.empty())
      return PlainFail(
          fmt::format("column_destination for mapping in index {} cannot be empty", i));
  }
  return {};
}

// By default the text is stored as it is, the column index is ignored, and conversion never fails.
Status Destination::convertText(std::size_t, std::string_view text, Value& into) {
  into.assignText(text);
  return {};
}

// By default typed rows pass unchanged.
PlainStatus Destination::adaptTypedRow(Row&) {
  return {};
}

// The new names replace the kept ones, then the kind's columnsReplaced rebuilds any per-column
// state, such as flags, that was indexed by the old names.
PlainStatus Destination::replaceColumns(std::vector<std::string> names) {
  keptColumns_ = std::move(names);
  return columnsReplaced();
}

// The mapping is checked before open, so a bad mapping never creates or empties a file.
PlainStatus Destination::init(vars::VariableStore& store) {
  if (auto checked = checkMapping(); !checked) return checked;
  return open(store);
}

// If complete fails, nothing is logged. The skip line is printed whenever the skip rule is active,
// even for zero skipped rows; the error line only when errors occurred.
Status Destination::endTransaction(const RowCounts& counts) {
  if (auto completed = complete(); !completed) return completed;
  Logger& log = Logger::instance();
  log.Print(fmt::format("INFO: \"{}\" {} {} rows", spec_.jobName, countVerb(),
                        reportedRows(counts.inserted)),
            Level::kSuccess);
  if (counts.skipRuleActive)
    log.Print(fmt::format("INFO: \"{}\" skipped {} rows", spec_.jobName, counts.skipped),
              Level::kWarning);
  if (counts.errors > 0)
    log.Print(fmt::format("INFO: \"{}\" ignored {} rows because error occurred", spec_.jobName,
                          counts.errors),
              Level::kWarning);
  return {};
}

namespace {

// The settings record of a kind; the driver builds it for that kind, so an
// empty record only shows a mismatch as empty settings.
template <class T>
T settingsOf(const DestinationSpec& spec) {
  // std::get_if gives null when the variant holds another record type, and a default-built record
  // is returned then.
  const T* settings = std::get_if<T>(&spec.settings);
  return settings != nullptr ? *settings : T{};
}

// The size of a row's line before escapes: its texts plus room for the
// delimiters, names or tags around each.
std::size_t expectedLineSize(RowView row) {
  // Each value gets 64 bytes of markup plus its text, and the row 64 more; non-text values count
  // as markup only. For texts "ab" and "cde": 64 + (64 + 2) + (64 + 3) = 197.
  constexpr std::size_t kMarkupPerValue = 64;
  std::size_t size = kMarkupPerValue;
  for (const Value& value : row) {
    size += kMarkupPerValue;
    if (value.isText()) size += value.text().size();
  }
  return size;
}

// A text file written through the character-set encoder. Rows are built
// end to end in one reused buffer and handed on in pieces of whole rows, so
// a row that fails to format leaves nothing behind, and a piece the size of
// the file's buffer goes straight to the file, with no copy.
class FileDestination : public Destination {
 public:
  using Destination::Destination;

  // The buffer is handed on first when the new row's estimate would outgrow its capacity;
  // otherwise the row is appended to the rows already waiting. The row number is not used.
  PlainStatus write(RowView row, std::int64_t) final {
    // Sized for the row before it is built: a line that grew by doubling
    // would hold its old and new buffer at once, three times a large value.
    const std::size_t expected = expectedLineSize(row);
    // An empty buffer is never handed on here; reserve below just grows it for the first row.
    if (!line_.empty() && line_.size() + expected > line_.capacity()) {
      if (auto handed = handOnRows(); !handed) return handed;
    }
    const std::size_t rowStart = line_.size();
    line_.reserve(rowStart + expected);
    if (auto formatted = formatRow(row); !formatted) {
      // Only the failing row's partial output is dropped; rows before it stay waiting.
      line_.resize(rowStart);
      return formatted;
    }
    // Once the waiting rows reach the file's buffer size they are handed on at once.
    if (line_.size() >= encoding::FileByteSink::kBufferSize) return handOnRows();
    return {};
  }

  // Errors are dropped, as finalize is noexcept. The encoder is released before the file it writes
  // to; with no encoder left, a second call does nothing, and closed_ keeps the closing text from
  // being written twice after complete.
  void finalize() noexcept final {
    if (!encoder_) return;
    (void)closeText();
    encoder_.reset();
    file_.reset();
  }

 protected:
  virtual PlainStatus formatRow(RowView row) = 0;
  // Text that makes the file whole after the last row.
  virtual std::string closingText() const { return {}; }

  // file_ is placed before the encoder is built over *file_; if the encoder cannot be made, the
  // file is released too, so finalize later finds neither.
  PlainStatus createFile(const std::string& path, std::string_view encodingName,
                         std::string_view emptyPathMessage) {
    if (path.empty()) return PlainFail(std::string(emptyPathMessage));
    auto file = encoding::FileByteSink::create(path);
    if (!file) return PlainFail(std::move(file).error());
    file_.emplace(std::move(file).value());
    auto encoder = encoding::ReaderEncoder(*file_, encodingName);
    if (!encoder) {
      file_.reset();
      return PlainFail(std::move(encoder).error());
    }
    encoder_.emplace(std::move(encoder).value());
    return {};
  }

  // Text outside the rows (a header, a closing tag), after the rows before it.
  PlainStatus put(std::string_view text) {
    // Waiting rows go out first, so this text lands after them in the file.
    if (auto handed = handOnRows(); !handed) return handed;
    return encoder_->write(text);
  }
  // Where formatRow appends the row.
  std::string& line() { return line_; }

  // A failure to write the closing text or flush becomes status 8050 carrying its message.
  Status complete() override {
    if (auto closed = closeText(); !closed) return Fail(8050, {}, closed.error());
    return {};
  }

 private:
  // The buffer is cleared whether or not the write succeeded; its capacity is kept for later rows
  // unless it exceeds kKeptLineBytes.
  PlainStatus handOnRows() {
    if (line_.empty()) return {};
    auto written = encoder_->write(line_);
    line_.clear();
    // The line of a large value is not kept for the rows after it.
    if (line_.capacity() > kKeptLineBytes) std::string().swap(line_);
    return written;
  }

  // Waiting rows go first, the closing text is written once at most, and the encoder is flushed on
  // every call.
  PlainStatus closeText() {
    if (auto handed = handOnRows(); !handed) return handed;
    if (!closed_) {
      closed_ = true;
      const std::string closing = closingText();
      if (!closing.empty()) {
        if (auto written = put(closing); !written) return written;
      }
    }
    return encoder_->flush();
  }

  // 1 MiB; a buffer grown past this by a large row is freed after it is handed on.
  static constexpr std::size_t kKeptLineBytes = 1 << 20;

  std::optional<encoding::FileByteSink> file_;
  std::optional<encoding::EncodingSink> encoder_;
  std::string line_;  // rows formatted and not yet handed on
  bool closed_ = false;
};

class CsvDestination final : public FileDestination {
 public:
  // Settings are read through this->spec(), since the parameter was moved into the base.
  explicit CsvDestination(DestinationSpec spec)
      : FileDestination(std::move(spec)), conn_(settingsOf<connection::ConnCSV>(this->spec())) {}

  // The header goes through write, so names get the same delimiter, enclosure and end of line as
  // rows. Copy-all writes none here; writesCopyAllHeader reports whether one is wanted.
  PlainStatus writeHeader() override {
    if (!withHeader_ || copyAll()) return {};
    std::vector<Value> names(keptColumns().begin(), keptColumns().end());
    return write(names, 0);
  }

  bool writesCopyAllHeader() const override { return withHeader_; }

 protected:
  PlainStatus open(vars::VariableStore& store) override {
    if (conn_.CSVPath.empty()) return PlainFail("empty csv path destination");
    const auto& config = spec().config;
    // The end of line and the header flag are resolved through the variable store; a failed lookup
    // stops open before any file is created.
    auto eol = store.GetStringVarValue(config.eol_var, config.eol);
    if (!eol) return PlainFail(std::move(eol).error());
    eol_ = std::move(eol).value();
    auto header = store.GetBooleanVarValue(config.columns_name_in_first_row_var,
                                           config.columns_name_in_first_row);
    if (!header) return PlainFail(std::move(header).error());
    withHeader_ = *header;
    // Empty settings fall back to a comma and a double quote.
    delimiter_ = firstCharacter(conn_.CSVDelimiter, ",");
    enclosure_ = firstCharacter(conn_.CSVEnclosure, "\"");
    return createFile(conn_.CSVPath, conn_.CSVEncoding, "empty csv path destination");
  }

  PlainStatus formatRow(RowView row) override {
    return RowToCSV(line(), row, delimiter_, enclosure_, eol_);
  }

 private:
  static std::string firstCharacter(const std::string& text, std::string_view fallback) {
    if (text.empty()) return std::string(fallback);
    // Keeps the first character decoded as UTF-8, so a multi-byte delimiter stays whole and ";;"
    // becomes ";".
    return text.substr(0, encoding::decodeFirstCharacter(text).length);
  }

  connection::ConnCSV conn_;
  std::string eol_;
  std::string delimiter_;
  std::string enclosure_;
  bool withHeader_ = false;
};

class JsonDestination final : public FileDestination {
 public:
  explicit JsonDestination(DestinationSpec spec)
      : FileDestination(std::move(spec)), conn_(settingsOf<connection::ConnJSON>(this->spec())) {}

  // With array key "rows" this writes {"rows":[, which closingText's "]}" completes.
  PlainStatus writeHeader() override { return put(fmt::format("{{\"{}\":[", conn_.JSONArrayKey)); }

 protected:
  PlainStatus open(vars::VariableStore&) override {
    // One flag per kept column, read when the file opens.
    numberAsString_ = keptFlags(&package::dataflowMapping::destination_json_number_as_string);
    boolAsString_ = keptFlags(&package::dataflowMapping::destination_json_bool_as_string);
    return createFile(conn_.JSONPath, conn_.JSONEncoding, "empty json path destination");
  }

  PlainStatus formatRow(RowView row) override {
    // The separator goes before a row, so the file can be closed after any row.
    if (rowsWritten_ > 0) line().push_back(',');
    if (auto formatted = RowToJSON(line(), keptColumns(), row, numberAsString_, boolAsString_);
        !formatted)
      return formatted;
    // Counted only after the row formatted, and write drops a failed row, so the next row's comma
    // follows the last row actually kept.
    ++rowsWritten_;
    return {};
  }

  std::string closingText() const override { return "]}"; }

  // Replaced columns get no per-column JSON options: every flag is false.
  PlainStatus columnsReplaced() override {
    numberAsString_.assign(keptColumns().size(), false);
    boolAsString_.assign(keptColumns().size(), false);
    return {};
  }

 private:
  connection::ConnJSON conn_;
  std::vector<bool> numberAsString_;
  std::vector<bool> boolAsString_;
  std::int64_t rowsWritten_ = 0;
};

class XmlDestination final : public FileDestination {
 public:
  explicit XmlDestination(DestinationSpec spec)
      : FileDestination(std::move(spec)), conn_(settingsOf<connection::ConnXML>(this->spec())) {}

  PlainStatus writeHeader() override {
    return put(fmt::format("<?xml version=\"1.0\" encoding=\"{}\"?><{}>", conn_.XMLEncoding,
                           conn_.XMLRootName));
  }

 protected:
  PlainStatus open(vars::VariableStore&) override {
    // Names are checked only when a path is set; an empty path fails in createFile instead.
    cdata_ = keptFlags(&package::dataflowMapping::destination_xml_cdata);
    // A name that is no XML name would make a file no reader accepts; the
    // path is checked first.
    if (!conn_.XMLPath.empty()) {
      for (const auto& [key, name] :
           {std::pair{"root_name", &conn_.XMLRootName}, std::pair{"row_name", &conn_.XMLRowName}}) {
        if (auto named = xmlName(key, *name); !named) return named;
      }
      // Copy-all names its columns once the source has opened.
      if (!copyAll()) {
        if (auto named = xmlNames("column_destination", keptColumns()); !named) return named;
      }
    }
    return createFile(conn_.XMLPath, conn_.XMLEncoding, "empty xml path destination");
  }

  PlainStatus formatRow(RowView row) override {
    return RowToXML(line(), keptColumns(), row, conn_.XMLRowName, cdata_);
  }

  // The closing tag is built from the same root name the header opened.
  std::string closingText() const override { return "</" + conn_.XMLRootName + ">"; }

  PlainStatus columnsReplaced() override {
    cdata_.assign(keptColumns().size(), false);
    // Replaced names get no CDATA and must still be XML names; a failure names them as "source
    // column".
    return xmlNames("source column", keptColumns());
  }

 private:
  static PlainStatus xmlName(std::string_view key, const std::string& name) {
    if (isXmlName(name)) return {};
    return PlainFail(fmt::format("{} \"{}\" is not an XML name", key, name));
  }

  static PlainStatus xmlNames(std::string_view key, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      if (auto named = xmlName(key, name); !named) return named;
    }
    return {};
  }

  connection::ConnXML conn_;
  std::vector<bool> cdata_;
};

class ColumnsDestination final : public FileDestination {
 public:
  // One class serves both kinds; ragged_ chooses the row format.
  explicit ColumnsDestination(DestinationSpec spec)
      : FileDestination(std::move(spec)),
        conn_(settingsOf<connection::ConnRAGFIX>(this->spec())),
        ragged_(kind() == ConnType::ragged_right) {}

  PlainStatus writeHeader() override { return {}; }

 protected:
  PlainStatus open(vars::VariableStore&) override {
    // Column widths are checked before the file is created.
    if (auto widths = connection::checkColumnsLen(conn_.RagfixColumnsLen); !widths) return widths;
    return createFile(conn_.RagfixPath, conn_.RagfixEncoding, "empty file path destination");
  }

  PlainStatus formatRow(RowView row) override {
    auto formatted = ragged_ ? RowToRAGGED(line(), conn_.RagfixColumnsLen, row)
                             : RowToFIXED(line(), conn_.RagfixColumnsLen, row);
    if (!formatted) return formatted;
    // The row delimiter follows every row, the last one included.
    line().append(conn_.RagfixRowDelimiter);
    return {};
  }

 private:
  connection::ConnRAGFIX conn_;
  bool ragged_;
};

class MarkdownDestination final : public FileDestination {
 public:
  explicit MarkdownDestination(DestinationSpec spec)
      : FileDestination(std::move(spec)),
        conn_(settingsOf<connection::ConnMDTABLE>(this->spec())) {}

  // Every column name is appended as a cell, then a separator row of one "|-" per column, so two
  // columns give "|-|-|".
  PlainStatus writeHeader() override {
    std::string header;
    for (const std::string& name : keptColumns()) appendMarkdownCell(header, name);
    header.append("|\n");
    for (std::size_t i = 0; i < keptColumns().size(); ++i) header.append("|-");
    header.append("|\n");
    return put(header);
  }

 protected:
  PlainStatus open(vars::VariableStore&) override {
    return createFile(conn_.MDtblPath, conn_.MDtblEncoding,
                      "empty markdown-table path destination");
  }

  PlainStatus formatRow(RowView row) override { return RowToMDTABLE(line(), row); }

 private:
  connection::ConnMDTABLE conn_;
};

class HtmlTableDestination final : public FileDestination {
 public:
  explicit HtmlTableDestination(DestinationSpec spec)
      : FileDestination(std::move(spec)),
        conn_(settingsOf<connection::ConnHTMLTABLE>(this->spec())) {}

  // Column names are HTML-escaped into header cells; closingText ends the table after the last
  // row.
  PlainStatus writeHeader() override {
    std::string header = "<table><tr>";
    for (const std::string& name : keptColumns()) {
      header.append("<th>");
      appendHtmlEscaped(header, name);
      header.append("</th>");
    }
    header.append("</tr>");
    return put(header);
  }

 protected:
  PlainStatus open(vars::VariableStore&) override {
    return createFile(conn_.HTMLtblPath, conn_.HTMLtblEncoding,
                      "empty html-table path destination");
  }

  PlainStatus formatRow(RowView row) override { return RowToHTMLTABLE(line(), row); }

  std::string closingText() const override { return "</table>"; }

 private:
  connection::ConnHTMLTABLE conn_;
};

// Each row updates one variable per written value.
class VarsDestination final : public Destination {
 public:
  using Destination::Destination;

  PlainStatus writeHeader() override { return {}; }

  // Values past the kept columns are ignored, and an absent value stores an empty text. A failing
  // value stops the row, but variables set by earlier values in it keep their new values.
  PlainStatus write(RowView row, std::int64_t) override {
    for (std::size_t i = 0; i < row.size() && i < keptColumns().size(); ++i) {
      const Value& value = row[i];
      if (!value.isText() && !value.isAbsent())
        return PlainFail(fmt::format("value of type {} cannot be stored in variable \"{}\"",
                                     value.typeName(), keptColumns()[i]));
      const std::string empty;
      const auto updated =
          store_->UpdateVar(keptColumns()[i], value.isText() ? value.text() : empty);
      if (!updated) return PlainFail(updated.error().message);
    }
    return {};
  }

  // Nothing is held open, so there is nothing to finalize.
  void finalize() noexcept override {}

 protected:
  // Every mapping entry, omitted or not, is checked against the three reserved names. The store is
  // kept by pointer, so it must outlive the writes.
  PlainStatus open(vars::VariableStore& store) override {
    for (const auto& entry : spec().mapping) {
      const auto& name = entry.column_destination;
      if (name == "NOW" || name == "BINPATH" || name == "OS")
        return PlainFail(fmt::format("cannot use the default variable \"{}\" in mapping", name));
    }
    store_ = &store;
    return {};
  }

  Status complete() override { return {}; }
  std::string_view countVerb() const override { return "processed"; }

 private:
  vars::VariableStore* store_ = nullptr;
};

}  // namespace

// Fixed-width and ragged-right share a class, as do the five database kinds; any other kind yields
// null, which the caller must check.
std::unique_ptr<Destination> makeDestination(DestinationSpec spec) {
  switch (spec.kind) {
    case ConnType::csv:
      return std::make_unique<CsvDestination>(std::move(spec));
    case ConnType::json:
      return std::make_unique<JsonDestination>(std::move(spec));
    case ConnType::xml:
      return std::make_unique<XmlDestination>(std::move(spec));
    case ConnType::ragged_right:
    case ConnType::fixed_width:
      return std::make_unique<ColumnsDestination>(std::move(spec));
    case ConnType::markdown_table:
      return std::make_unique<MarkdownDestination>(std::move(spec));
    case ConnType::html_table:
      return std::make_unique<HtmlTableDestination>(std::move(spec));
    case ConnType::vars:
      return std::make_unique<VarsDestination>(std::move(spec));
    case ConnType::xlsx:
      return std::make_unique<XlsxDestination>(std::move(spec));
    case ConnType::pgsql:
    case ConnType::sqlite3:
    case ConnType::mysql:
    case ConnType::firebird:
    case ConnType::mssql:
      return std::make_unique<DatabaseDestination>(std::move(spec));
    default:
      return nullptr;
  }
}

}  // namespace korvel::dataflow
