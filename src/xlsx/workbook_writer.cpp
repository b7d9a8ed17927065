/*
 * Implements WorkbookWriter by streaming each worksheet's rows, as XML, into a temporary file
 * beside the target through a FileByteSink, building one row at a time in a reused buffer. Only
 * one sheet is open at a time: addSheet closes and flushes the current sheet before it starts the
 * next. save ends the last sheet, builds the fixed parts (content types, relationships, workbook
 * list, styles and properties) in memory, and zips them with the sheet files into another
 * temporary file. With a password it encrypts that archive into a third file, then renames the
 * result over the target. TempFile deletes its file on destruction unless putInPlace renamed it,
 * so an abandoned or failed write leaves only the earlier target behind.
 */
#include "xlsx/workbook_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/os_error.h"
#include "encoding/byte_stream.h"
#include "xlsx/column_name.h"
#include "xlsx/encryption.h"

namespace korvel::xlsx {
namespace {

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// A cell holds at most this many characters.
constexpr std::size_t kMaxCellCharacters = 32767;
// Whole numbers beyond 15 digits would lose digits as a sheet's numbers.
constexpr std::int64_t kMaxExactInteger = 999999999999999;

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10: "é" (C3 A9)
// counts 1, so the 31- and 32767-character limits apply to characters rather than bytes.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Whether readers must be told to keep the text's blanks and line breaks.
bool needsPreserve(std::string_view text) {
  // True for a leading or trailing space, or a tab, LF or CR anywhere: " a" and "a\n" need it, "a
  // b" does not.
  return !text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                           text.find_first_of("\t\n\r") != std::string_view::npos);
}

// Text as a cell holds it: XML escapes, characters XML cannot hold as
// _xHHHH_, and a literal _xHHHH_ kept from being read as one.
void appendCellText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '_':
        // Only the _x....._ shape is checked, not whether the four characters are hex digits.
        // Writing this underscore as _x005F_ makes a reader restore a literal '_', so "_x0041_" is
        // stored as "_x005F_x0041_" and reads back unchanged.
        if (i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
          out.append("_x005F_");
        } else {
          out.push_back(c);
        }
        break;
      default:
        // Control bytes other than tab, LF and CR cannot appear in XML 1.0, so they are written as
        // escapes: byte 0x01 becomes "_x0001_".
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out.append(fmt::format("_x{:04X}_", static_cast<unsigned>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
}

// The value goes inside double quotes, so '"' must be escaped; '>' is legal in attribute values
// and is left as is.
void appendAttributeText(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '"') {
      out.append("&quot;");
    } else if (c == '&') {
      out.append("&amp;");
    } else if (c == '<') {
      out.append("&lt;");
    } else {
      out.push_back(c);
    }
  }
}

// "book.xlsx" gives ".", "/book.xlsx" gives "/", and "out/book.xlsx" gives "out".
std::string parentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file beside the target that is removed unless it was put in place.
class TempFile {
 public:
  // Target "out/book.xlsx" gives "out/.book.xlsx.XXXXXX", and mkostemp fills in the X's in place.
  // Keeping the file in the target's folder keeps the later rename on one filesystem, where rename
  // can replace the target in one step.
  static PlainResult<TempFile> create(const std::string& target) {
    std::string pattern = parentFolder(target) + "/." + baseName(target) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return PlainFail(pathError("create", pattern, errno));
    return TempFile(std::move(pattern), FileDescriptor(fd));
  }

  // Clearing the source's path stops its destructor from unlinking the file that now belongs to
  // this object.
  TempFile(TempFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // After this the object keeps only the path, which it still removes on destruction; the open
  // descriptor goes to the writer of the sheet.
  FileDescriptor takeDescriptor() { return std::move(fd_); }

  // Renames the file to `target` with the permission bits a new file gets.
  PlainStatus putInPlace(const std::string& target) {
    // The umask can only be read by setting it, so it is set to 0 and restored at once. mkostemp
    // creates files as 0600, so the chmod gives the mode a plain new file would get: with umask
    // 022 that is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(path_.c_str(), 0666 & ~mask) != 0) return PlainFail(pathError("chmod", path_, errno));
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return PlainFail(pathError("rename", target, errno));
    // Once renamed, the path names the target, so it must not be unlinked. If chmod or rename
    // fails, the path stays set and the temporary file is removed.
    path_.clear();
    return {};
  }

 private:
  TempFile(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  FileDescriptor fd_;
};

// A sheet's position in sheets_ fixes its part name and ids: the first is sheet1.xml with rId1.
struct Sheet {
  std::string name;
  TempFile xml;
};

// Deleter for error paths: zip_discard drops the archive without writing it out.
struct DiscardArchive {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

// The length limit counts code points, not bytes, by way of characterCount.
PlainStatus checkSheetName(std::string_view name) {
  const auto refuse = [&](std::string_view why) {
    return PlainFail(fmt::format("sheet name \"{}\" {}", name, why));
  };
  if (name.empty()) return PlainFail("sheet name cannot be empty");
  if (characterCount(name) > 31) return refuse("is longer than 31 characters");
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
    return refuse("contains one of the characters : \\ / ? * [ ]");
  if (name.front() == '\'' || name.back() == '\'') return refuse("starts or ends with an apostrophe");
  return {};
}

class WorkbookWriter::Impl {
 public:
  Impl(std::string target, std::string password)
      : target_(std::move(target)), password_(std::move(password)) {}

  // Nothing changes when the name is rejected. The check for duplicate names ignores case, so
  // "Data" clashes with "DATA".
  PlainStatus addSheet(std::string_view name) {
    if (auto checked = checkSheetName(name); !checked) return checked;
    for (const Sheet& sheet : sheets_) {
      if (sameName(sheet.name, name))
        return PlainFail(fmt::format("sheet name \"{}\" is already taken", name));
    }
    // The current sheet is closed before the new file is created, so at most one sink is open.
    if (auto ended = endSheet(); !ended) return ended;
    auto file = TempFile::create(target_);
    if (!file) return PlainFail(std::move(file).error());
    sheet_.emplace(file->takeDescriptor(), file->path());
    sheets_.push_back({std::string(name), std::move(file).value()});
    // rows_ counts only the current sheet's rows.
    rows_ = 0;
    return sheet_->write(fmt::format("{}<worksheet xmlns=\"{}\" xmlns:r=\"{}\"><sheetData>",
                                     kXmlDeclaration, kMainNs, kRelNs));
  }

  PlainStatus writeRow(std::span<const Value> values) {
    if (!sheet_) return PlainFail("no worksheet to write to");
    // The limits are checked before anything is built, so a refused row writes nothing.
    if (rows_ >= kMaxRows) return PlainFail(fmt::format("a worksheet holds at most {} rows", kMaxRows));
    if (values.size() > kMaxColumns)
      return PlainFail(fmt::format("a row of {} values exceeds the {} columns of a worksheet",
                                   values.size(), kMaxColumns));
    const std::size_t rowNumber = rows_ + 1;
    // The whole row is built in memory and written in one call. A cell refused by appendCell
    // returns before any part of the row reaches the file, which leaves the sheet well formed.
    line_.clear();
    fmt::format_to(std::back_inserter(line_), "<row r=\"{}\">", rowNumber);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto cell = appendCell(values[i], i, rowNumber); !cell) return cell;
    }
    line_.append("</row>");
    if (auto written = sheet_->write(line_); !written) {
      failure_ = written.error();  // the part may end inside a row now
      return written;
    }
    // The count advances only after the row was written.
    ++rows_;
    return {};
  }

  std::size_t rowsInSheet() const { return rows_; }

  PlainStatus save(const DocumentProperties& properties) {
    // The writer is marked saved before any work, so every later call returns success at once
    // without writing.
    if (std::exchange(saved_, true)) return {};
    // A failed row write may have left a sheet file ending inside a row, so no package is built
    // from it.
    if (!failure_.empty()) return PlainFail(failure_);
    if (auto ended = endSheet(); !ended) return ended;
    auto packed = TempFile::create(target_);
    // From here on, any early return destroys `packed`, and with it the partial archive. With a
    // password, `packed` stays temporary and only `sealed` is renamed.
    if (!packed) return PlainFail(std::move(packed).error());
    if (auto written = writePackage(packed->path(), properties); !written) return written;
    if (password_.empty()) return packed->putInPlace(target_);
    auto sealed = TempFile::create(target_);
    if (!sealed) return PlainFail(std::move(sealed).error());
    if (auto encrypted = encryptPackage(packed->path(), sealed->path(), password_); !encrypted)
      return encrypted;
    return sealed->putInPlace(target_);
  }

 private:
  // Compares byte by byte through std::tolower after checking the lengths, so "Sheet1" and
  // "SHEET1" match.
  static bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  // Grows the cache of names on demand with columnName of the 1-based number: index 2 fills three
  // entries. The returned reference can be invalidated when a later call grows the vector, so it
  // is used only within one appendCell.
  const std::string& column(std::size_t index) {
    while (columns_.size() <= index) columns_.push_back(columnName(columns_.size() + 1));
    return columns_[index];
  }

  PlainStatus appendCell(const Value& value, std::size_t index, std::size_t rowNumber) {
    // Absent values and empty text write no cell. The index still advances, so later values keep
    // their columns.
    if (value.isAbsent() || (value.isText() && value.text().empty())) return {};
    const std::string& name = column(index);
    if (value.isText()) {
      const std::string& text = value.text();
      if (characterCount(text) > kMaxCellCharacters)
        return PlainFail(fmt::format("the text of column {} has more than the {} characters a cell holds",
                                     index + 1, kMaxCellCharacters));
      // Text is stored inline in each cell, so no shared string table has to be kept across rows.
      fmt::format_to(std::back_inserter(line_), "<c r=\"{}{}\" t=\"inlineStr\"><is><t{}>", name,
                     rowNumber, needsPreserve(text) ? " xml:space=\"preserve\"" : "");
      appendCellText(line_, text);
      line_.append("</t></is></c>");
    } else if (value.isInt() && value.integer() >= -kMaxExactInteger && value.integer() <= kMaxExactInteger) {
      fmt::format_to(std::back_inserter(line_), "<c r=\"{}{}\"><v>{}</v></c>", name, rowNumber,
                     value.integer());
    } else if (value.isInt()) {
      fmt::format_to(std::back_inserter(line_), "<c r=\"{}{}\" t=\"inlineStr\"><is><t>{}</t></is></c>",
                     name, rowNumber, value.integer());
    } else if (value.isFloat() && std::isfinite(value.number())) {
      fmt::format_to(std::back_inserter(line_), "<c r=\"{}{}\"><v>{}</v></c>", name, rowNumber,
                     value.number());
    } else if (value.isBool()) {
      // Booleans use t="b" with 1 or 0.
      fmt::format_to(std::back_inserter(line_), "<c r=\"{}{}\" t=\"b\"><v>{}</v></c>", name,
                     rowNumber, value.boolean() ? 1 : 0);
    } else {
      return PlainFail(fmt::format("value of type {} in column {} cannot be written to a worksheet",
                                   value.typeName(), index + 1));
    }
    return {};
  }

  // sheet_ is reset whether or not the closing write and flush worked, so a failed end is not
  // retried. After that, writeRow reports that there is no worksheet until addSheet succeeds.
  PlainStatus endSheet() {
    if (!sheet_) return {};
    auto written = sheet_->write("</sheetData></worksheet>");
    if (written) written = sheet_->flush();
    sheet_.reset();
    return written;
  }

  std::string contentTypes() const {
    std::string out = fmt::format(
        "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>",
        kXmlDeclaration);
    // Sheets are numbered from 1 in the order added, matching the part names in writePackage and
    // the ids in workbook and workbookRelationships.
    for (std::size_t i = 1; i <= sheets_.size(); ++i)
      out += fmt::format(
          "<Override PartName=\"/xl/worksheets/sheet{}.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
          i);
    return out + "</Types>";
  }

  std::string workbook() const {
    std::string out = fmt::format("{}<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>", kXmlDeclaration,
                                  kMainNs, kRelNs);
    // Sheet i gets sheetId i and relationship rIdi; the name is escaped for its quoted attribute.
    for (std::size_t i = 1; i <= sheets_.size(); ++i) {
      out.append("<sheet name=\"");
      appendAttributeText(out, sheets_[i - 1].name);
      out += fmt::format("\" sheetId=\"{}\" r:id=\"rId{}\"/>", i, i);
    }
    return out + "</sheets></workbook>";
  }

  std::string workbookRelationships() const {
    std::string out = fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">",
        kXmlDeclaration);
    for (std::size_t i = 1; i <= sheets_.size(); ++i)
      out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" "
                         "Target=\"worksheets/sheet{}.xml\"/>",
                         i, kRelNs, i);
    // The styles relationship takes the next free id: with two sheets, rId1 and rId2 are the
    // sheets and rId3 is styles.
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>",
                       sheets_.size() + 1, kRelNs);
    return out + "</Relationships>";
  }

  static std::string rootRelationships() {
    return fmt::format(
        "{}<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
        "Target=\"docProps/core.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"{}/extended-properties\" Target=\"docProps/app.xml\"/>"
        "</Relationships>",
        kXmlDeclaration, kRelNs, kRelNs);
  }

  // A minimal stylesheet with one cell format whose numFmtId is 0. No cell written here carries an
  // s attribute, so every cell uses that format.
  static std::string styles() {
    return fmt::format(
        "{}<styleSheet xmlns=\"{}\"><fonts count=\"1\"><font><sz val=\"11\"/><name "
        "val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill><patternFill "
        "patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
        "</cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" "
        "xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>",
        kXmlDeclaration, kMainNs);
  }

  static std::string coreProperties(const DocumentProperties& properties) {
    std::string out = fmt::format(
        "{}<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>",
        kXmlDeclaration);
    // The property texts get the same escaping as cell text, control characters included.
    appendCellText(out, properties.creator);
    out.append("</dc:creator><dc:identifier>");
    appendCellText(out, properties.identifier);
    return out + "</dc:identifier></cp:coreProperties>";
  }

  static std::string appProperties() {
    return fmt::format(
        "{}<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
        "<Application>Korvel</Application></Properties>",
        kXmlDeclaration);
  }

  // ZIP_TRUNCATE empties the temporary file that was just created. Part texts and sheet files are
  // read only when zip_close runs, so both must outlive the close.
  PlainStatus writePackage(const std::string& path, const DocumentProperties& properties) {
    int code = ZIP_ER_OK;
    std::unique_ptr<zip_t, DiscardArchive> archive(zip_open(path.c_str(), ZIP_TRUNCATE, &code));
    if (!archive) {
      // libzip reports open failures as a bare code, which is turned into text through a
      // zip_error_t.
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return PlainFail(fmt::format("create {}: {}", path, text));
    }
    // The texts must live until the archive is closed.
    std::vector<std::pair<std::string, std::string>> parts{
        {"[Content_Types].xml", contentTypes()},
        {"_rels/.rels", rootRelationships()},
        {"docProps/core.xml", coreProperties(properties)},
        {"docProps/app.xml", appProperties()},
        {"xl/workbook.xml", workbook()},
        {"xl/_rels/workbook.xml.rels", workbookRelationships()},
        {"xl/styles.xml", styles()},
    };
    const auto failure = [&](std::string_view name) {
      return PlainFail(fmt::format("write {} into {}: {}", name, target_, zip_strerror(archive.get())));
    };
    for (const auto& [name, text] : parts) {
      // The 0 tells libzip not to free the buffer, which `parts` owns. When zip_file_add fails,
      // the source still belongs to the caller and is freed here.
      zip_source_t* source = zip_source_buffer(archive.get(), text.data(), text.size(), 0);
      if (source == nullptr) return failure(name);
      if (zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        return failure(name);
      }
    }
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      const std::string name = fmt::format("xl/worksheets/sheet{}.xml", i + 1);
      // Offset 0 and length -1 take the whole sheet file.
      zip_source_t* source = zip_source_file(archive.get(), sheets_[i].xml.path().c_str(), 0, -1);
      if (source == nullptr) return failure(name);
      const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(source);
        return failure(name);
      }
      // The sheets are nearly all of the package: the fastest deflate level
      // packs them several times faster than the best one, for a file about
      // a third larger.
      if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                   1) != 0)
        return failure(name);
    }
    // All data is written here. On failure the archive is still open and the deleter discards it;
    // on success the handle is released so the deleter does not touch a closed archive.
    if (zip_close(archive.get()) != 0) return failure("the package");
    (void)archive.release();  // closed
    return {};
  }

  std::string target_;
  std::string password_;
  // Owns every sheet's temporary file until the writer is destroyed, so each one exists when
  // zip_close reads it.
  std::vector<Sheet> sheets_;
  // Set only while a sheet is open for rows.
  std::optional<encoding::FileByteSink> sheet_;
  std::size_t rows_ = 0;
  std::string line_;
  std::vector<std::string> columns_;
  // Text of a failed row write; save refuses while it is set.
  std::string failure_;
  bool saved_ = false;
};

WorkbookWriter::WorkbookWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WorkbookWriter::WorkbookWriter(WorkbookWriter&&) noexcept = default;
WorkbookWriter& WorkbookWriter::operator=(WorkbookWriter&&) noexcept = default;
WorkbookWriter::~WorkbookWriter() = default;

// The first sheet is added before a WorkbookWriter exists, so every writer starts with an open
// sheet. On failure the Impl and its temporary file are destroyed here.
PlainResult<WorkbookWriter> WorkbookWriter::create(std::string target, std::string_view firstSheet,
                                                   std::string password) {
  auto impl = std::make_unique<Impl>(std::move(target), std::move(password));
  if (auto added = impl->addSheet(firstSheet); !added) return PlainFail(std::move(added).error());
  return WorkbookWriter(std::move(impl));
}

PlainStatus WorkbookWriter::addSheet(std::string_view name) {
  return impl_->addSheet(name);
}

PlainStatus WorkbookWriter::writeRow(std::span<const Value> values) {
  return impl_->writeRow(values);
}

std::size_t WorkbookWriter::rowsInSheet() const {
  return impl_->rowsInSheet();
}

PlainStatus WorkbookWriter::save(const DocumentProperties& properties) {
  return impl_->save(properties);
}

}  // namespace korvel::xlsx
