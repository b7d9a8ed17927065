/*
 * Opens a delimited text file as a record source. The file's bytes feed a character-set decoder,
 * and a CSV reader built on that decoder yields one record per call to next. The decoder is built
 * over the source's own file member and the reader over its decoder, so both are set up on the
 * heap object once it exists.
 */
#include "sources/csv_source.h"

#include <utility>

namespace korvel::sources {

CsvSource::CsvSource(OpenTag, encoding::FileByteSource file, std::string path)
    : path_(std::move(path)), file_(std::move(file)) {}

Result<std::unique_ptr<CsvSource>> CsvSource::open(const connection::ConnCSV& conn,
                                                   bool acceptWrongFieldCount) {
  auto file = encoding::FileByteSource::open(conn.CSVPath);
  if (!file) return Fail(8002, conn.CSVPath, file.error());
  auto source = std::make_unique<CsvSource>(OpenTag{}, std::move(file).value(), conn.CSVPath);
  auto decoder = encoding::ReaderDecoder(source->file_, conn.CSVEncoding);
  if (!decoder) return Fail(8072, {}, decoder.error());
  source->decoder_.emplace(std::move(decoder).value());
  encoding::csv::ReaderOptions options;
  // An empty delimiter or enclosure in the connection keeps the reader's default.
  if (!conn.CSVDelimiter.empty()) options.delimiter = conn.CSVDelimiter;
  if (!conn.CSVEnclosure.empty()) options.enclosure = conn.CSVEnclosure;
  options.acceptWrongFieldCount = acceptWrongFieldCount;
  source->reader_.emplace(*source->decoder_, options);
  return source;
}

Result<std::optional<Record>> CsvSource::next() {
  auto record = reader_->read();
  if (!record) return Fail(8003, path_, record.error().text());
  // The reader's empty optional marks the end of the file and is passed on as no record.
  if (!*record) return std::optional<Record>();
  // When the reader reports the text line its fields came from, the record carries that text as
  // well; otherwise it holds the fields alone.
  if (const auto line = reader_->fieldsLine())
    return std::optional<Record>(Record::inText(**record, *line));
  return std::optional<Record>(Record(**record));
}

}  // namespace korvel::sources
