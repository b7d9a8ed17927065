#pragma once

#include <memory>
#include <optional>
#include <string>

#include "connection/conn_settings.h"
#include "encoding/byte_stream.h"
#include "encoding/csv/reader.h"
#include "encoding/reader_decoder.h"
#include "sources/source.h"

namespace korvel::sources {

// A delimited text file read through the character-set decoder.
class CsvSource final : public Source {
 public:
  // Opens the file (8002) and its decoder (8072). With
  // `acceptWrongFieldCount`, records whose number of fields differs from the
  // first record's are used as they are.
  static Result<std::unique_ptr<CsvSource>> open(const connection::ConnCSV& conn,
                                                 bool acceptWrongFieldCount);

  // Reading errors fail with code 8003 naming the file.
  Result<std::optional<Record>> next() override;
  std::optional<double> fractionRead() const override { return file_.fractionRead(); }
  bool canReadAhead() const override { return true; }

 private:
  struct OpenTag {};

 public:
  CsvSource(OpenTag, encoding::FileByteSource file, std::string path);

 private:
  std::string path_;
  encoding::FileByteSource file_;
  std::optional<encoding::DecodingSource> decoder_;
  std::optional<encoding::csv::Reader> reader_;
};

}  // namespace korvel::sources
