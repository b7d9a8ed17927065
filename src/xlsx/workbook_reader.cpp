/*
 * Opens an xlsx workbook, plain or password-encrypted, and streams each worksheet as rows of cell
 * display text. open looks for the compound-file signature to decide between decrypting into a
 * ByteSource and opening the zip directly. openPackage then follows the root relationships to the
 * workbook part and reads its sheet list and date system. It also loads styles and shared strings
 * into one WorkbookData, which every sheet reader shares. rows finds a sheet by name and returns
 * SheetRows, whose Reader pauses the XML parser after each row that has a value and reuses its
 * cell buffers. Cells are turned into text from their type, the shared strings and the number
 * format of their style.
 */
#include "xlsx/workbook_reader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "xlsx/column_name.h"
#include "xlsx/compound_file.h"
#include "xlsx/encryption.h"
#include "xlsx/xml_reader.h"

namespace korvel::xlsx {
namespace {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Strings of different lengths compare unequal, because the four-iterator form of std::equal
// checks the lengths.
bool equalNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The whole text must parse. An empty string, a trailing character as in "12a", a leading '+' or
// space, or an out-of-range value all give nullopt.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Codes here come from four hex digits, so they are at most 0xFFFF and three bytes is the widest
// form needed. For example, 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Strings keep characters XML cannot hold as _xHHHH_ escapes.
void decodeEscapes(std::string& text, std::size_t from) {
  // Returns early so text without any escape is not copied. Only the text from `from` on is
  // rewritten, which lets the shared strings decode just the entry being added.
  if (text.find("_x", from) == std::string::npos) return;
  std::string decoded;
  std::size_t i = from;
  while (i < text.size()) {
    // An escape is exactly seven characters, "_x", four hex digits and "_". For example,
    // "a_x0009_b" becomes "a", a tab, "b", while "_x00G1_" is kept as written.
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_' &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i + 2),
                    text.begin() + static_cast<std::ptrdiff_t>(i + 6), isHex)) {
      appendUtf8(decoded, std::stoul(text.substr(i + 2, 4), nullptr, 16));
      i += 7;
    } else {
      decoded.push_back(text[i++]);
    }
  }
  text.replace(from, std::string::npos, decoded);
}

// Streams the whole part through `handler`. A missing part or an XML error becomes the returned
// failure.
PlainStatus readPart(const Package& package, std::string_view name, XmlHandler& handler) {
  auto part = package.open(name);
  if (!part) return PlainFail(std::move(part).error());
  XmlReader reader(std::move(part).value(), handler);
  return reader.parseAll();
}

class RelationshipsHandler final : public XmlHandler {
 public:
  void start(std::string_view name, const char** attributes) override {
    if (localName(name) != "Relationship") return;
    found.push_back({std::string(attribute(attributes, "Id")),
                     std::string(attribute(attributes, "Type")),
                     std::string(attribute(attributes, "Target"))});
  }
  void end(std::string_view) override {}

  std::vector<Relationship> found;
};

// The relationships of `part`; a part without any has none.
PlainResult<std::vector<Relationship>> relationshipsOf(const Package& package,
                                                       std::string_view part) {
  const auto slash = part.rfind('/');
  // The relationships of "xl/workbook.xml" live in "xl/_rels/workbook.xml.rels". The root, given
  // as "", gives "_rels/.rels".
  const std::string folder(slash == std::string_view::npos ? "" : part.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
  const std::string name = folder + "_rels/" + file + ".rels";
  if (!package.has(name)) return std::vector<Relationship>{};
  RelationshipsHandler handler;
  if (auto read = readPart(package, name, handler); !read) return PlainFail(std::move(read).error());
  return std::move(handler.found);
}

class WorkbookHandler final : public XmlHandler {
 public:
  void start(std::string_view name, const char** attributes) override {
    const auto local = localName(name);
    if (local == "workbookPr") {
      const auto value = attribute(attributes, "date1904");
      // Only "1" and "true" select the 1904 system. Any other value, or no value, leaves 1900.
      date1904 = value == "1" || value == "true";
    } else if (local == "sheet") {
      sheets.push_back({std::string(attribute(attributes, "name")),
                        std::string(attribute(attributes, "id"))});
    }
  }
  void end(std::string_view) override {}

  bool date1904 = false;
  std::vector<SheetEntry> sheets;  // part holds the relationship id until resolved
};

// numFmt elements fill custom_ with format codes. Each xf inside cellXfs appends one entry to
// styleFormats, so the position of an xf is the style index that a cell's s attribute names. xf
// elements outside cellXfs are skipped.
class StylesHandler final : public XmlHandler {
 public:
  explicit StylesHandler(WorkbookData& data) : data_(data) {}

  void start(std::string_view name, const char** attributes) override {
    const auto local = localName(name);
    if (local == "numFmt") {
      if (auto id = parseNumber<unsigned>(attribute(attributes, "numFmtId")))
        custom_[*id] = attribute(attributes, "formatCode");
    } else if (local == "cellXfs") {
      inCellXfs_ = true;
    } else if (local == "xf" && inCellXfs_) {
      // An xf without a valid numFmtId uses id 0.
      const auto id = parseNumber<unsigned>(attribute(attributes, "numFmtId")).value_or(0);
      data_.styleFormats.push_back(formatIndex(id));
    }
  }
  void end(std::string_view name) override {
    if (localName(name) == "cellXfs") inCellXfs_ = false;
  }

 private:
  // Each distinct id is parsed once and its index reused. A custom code overrides a built-in one,
  // and an id with neither parses an empty code. Because results are cached, custom formats count
  // only if their numFmt elements come before the cellXfs that use them.
  std::size_t formatIndex(unsigned id) {
    if (const auto known = indexes_.find(id); known != indexes_.end()) return known->second;
    std::string_view code;
    if (const auto custom = custom_.find(id); custom != custom_.end()) {
      code = custom->second;
    } else if (const auto builtin = builtinFormatCode(id)) {
      code = *builtin;
    }
    data_.formats.push_back(NumberFormat::parse(code));
    indexes_[id] = data_.formats.size() - 1;
    return data_.formats.size() - 1;
  }

  WorkbookData& data_;
  std::map<unsigned, std::string> custom_;
  std::map<unsigned, std::size_t> indexes_;
  bool inCellXfs_ = false;
};

// Shared strings as plain text: the runs of rich text joined, phonetic
// hints left out.
class SharedStringsHandler final : public XmlHandler {
 public:
  // Every string is appended to one buffer, data.strings, and data.stringEnds records where each
  // ends, so one entry costs an offset rather than a separate string.
  explicit SharedStringsHandler(WorkbookData& data) : data_(data) {}

  void start(std::string_view name, const char**) override {
    const auto local = localName(name);
    if (local == "si") {
      // Records where this entry begins, so escapes are decoded in the new text only.
      start_ = data_.strings.size();
    } else if (local == "rPh") {
      phonetic_ = true;
    } else if (local == "t" && !phonetic_) {
      inText_ = true;
    }
  }
  void end(std::string_view name) override {
    const auto local = localName(name);
    if (local == "si") {
      decodeEscapes(data_.strings, start_);
      // The end offset is recorded even for an entry with no text, so indexes stay aligned with
      // the si elements.
      data_.stringEnds.push_back(data_.strings.size());
    } else if (local == "rPh") {
      phonetic_ = false;
    } else if (local == "t") {
      inText_ = false;
    }
  }
  void text(std::string_view text) override {
    if (inText_) data_.strings.append(text);
  }

 private:
  WorkbookData& data_;
  std::size_t start_ = 0;
  bool phonetic_ = false;
  bool inText_ = false;
};

// A file shorter than the signature counts as not compound rather than as an error. Only a file
// that cannot be opened fails.
PlainResult<bool> isCompoundFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return PlainFail(fmt::format("open {}: no such file or not readable", path));
  std::string head(kCompoundFileSignature.size(), '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  return file.gcount() == static_cast<std::streamsize>(head.size()) &&
         head == kCompoundFileSignature;
}

}  // namespace

// For example, with stringEnds {3, 8}, index 1 starts at offset 3 and is 5 characters long.
std::optional<std::string_view> WorkbookData::sharedString(std::size_t index) const {
  if (index >= stringEnds.size()) return std::nullopt;
  const std::size_t start = index == 0 ? 0 : stringEnds[index - 1];
  return std::string_view(strings).substr(start, stringEnds[index] - start);
}

// An unknown style gives null, which displayNumber treats like General.
const NumberFormat* WorkbookData::styleFormat(std::size_t style) const {
  if (style >= styleFormats.size()) return nullptr;
  return &formats[styleFormats[style]];
}

// Reads the sheet part one row at a time: the parser pauses at the end of
// every row that has a value.
class SheetRows::Reader final : public XmlHandler {
 public:
  // The XML reader is given this object as its handler, so the start, end and text callbacks below
  // run inside xml_.parse().
  Reader(const WorkbookData& data, PartReader part) : data_(data), xml_(std::move(part), *this) {}

  // parse() runs until a row end pauses it or the part ends. rowReady_ tells the two apart, and an
  // empty optional means no more rows. The returned views point into cells_, which the next call
  // overwrites, so they last only until then.
  PlainResult<std::optional<std::span<const std::string_view>>> next() {
    rowReady_ = false;
    auto more = xml_.parse();
    if (!more) return PlainFail(std::move(more).error());
    if (!rowReady_) return std::optional<std::span<const std::string_view>>();
    return std::optional<std::span<const std::string_view>>(views_);
  }

  void start(std::string_view name, const char** attributes) override {
    const auto local = localName(name);
    if (local == "c") {
      startCell(attributes);
    } else if (local == "v") {
      inValue_ = hasValue_ = true;
    } else if (local == "is") {
      inInline_ = hasValue_ = true;
    } else if (local == "rPh") {
      phonetic_ = true;
    } else if (local == "t" && inInline_ && !phonetic_) {
      inValue_ = true;
    } else if (local == "row") {
      // Each row starts with no cells filled and column A as the default for cells without a
      // reference.
      filled_ = 0;
      rowLength_ = 0;
      nextColumn_ = 0;
    }
  }

  void end(std::string_view name) override {
    const auto local = localName(name);
    // The end of t also stops collecting inline text.
    if (local == "v" || local == "t") {
      inValue_ = false;
    } else if (local == "rPh") {
      phonetic_ = false;
    } else if (local == "is") {
      inInline_ = false;
    } else if (local == "c") {
      finishCell();
    } else if (local == "row" && rowLength_ > 0) {
      views_.assign(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(rowLength_));
      rowReady_ = true;
      xml_.pause();
    }
  }

  void text(std::string_view text) override {
    if (inValue_) value_.append(text);
  }

 private:
  // A cell without an r attribute takes the column after the previous cell. A reference that does
  // not parse, or is past kMaxColumns, fails the parse. Column 0 is still set so that finishCell
  // stays in range.
  void startCell(const char** attributes) {
    const auto reference = attribute(attributes, "r");
    const auto column = reference.empty() ? std::optional(nextColumn_) : referenceColumn(reference);
    if (!column || *column >= kMaxColumns) {
      xml_.fail(fmt::format("cell reference \"{}\" is not valid", reference));
      column_ = 0;
    } else {
      column_ = *column;
    }
    type_ = attribute(attributes, "t");
    // A missing or unparsable s gives style 0.
    style_ = parseNumber<std::size_t>(attribute(attributes, "s")).value_or(0);
    value_.clear();
    hasValue_ = inValue_ = inInline_ = false;
  }

  // Columns skipped since the last cell are cleared so they read as empty strings. For example,
  // cells A1 and C1 leave cells_[1] empty, filled_ at 3 and rowLength_ at 3. A cell without a
  // value clears its slot but does not lengthen the row.
  void finishCell() {
    if (column_ >= cells_.size()) cells_.resize(column_ + 1);
    for (; filled_ < column_; ++filled_) cells_[filled_].clear();
    filled_ = std::max(filled_, column_ + 1);
    nextColumn_ = column_ + 1;
    std::string& out = cells_[column_];
    out.clear();
    if (!hasValue_) return;
    rowLength_ = std::max(rowLength_, column_ + 1);
    display(out);
  }

  // The cell's value as the sheet shows it.
  void display(std::string& out) {
    // For "s" the value is an index into the shared strings, and a missing entry fails the parse.
    // A boolean is "1" for TRUE, and anything else shows FALSE. Strings, errors and ISO dates
    // ("d") are shown as stored, and every other type is treated as a number.
    if (type_ == "s") {
      const auto index = parseNumber<std::size_t>(value_);
      const auto text = index ? data_.sharedString(*index) : std::nullopt;
      if (!text) {
        xml_.fail(fmt::format("shared string \"{}\" does not exist", value_));
        return;
      }
      out.assign(*text);
    } else if (type_ == "inlineStr") {
      out.assign(value_);
      decodeEscapes(out, 0);
    } else if (type_ == "b") {
      out.assign(value_ == "1" ? "TRUE" : "FALSE");
    } else if (type_ == "str" || type_ == "e" || type_ == "d") {
      out.assign(value_);
    } else {
      displayNumber(out);
    }
  }

  void displayNumber(std::string& out) {
    // A value that is not a number is shown as stored.
    const auto number = parseNumber<double>(value_);
    if (!number) {
      out.assign(value_);
      return;
    }
    const NumberFormat* format = data_.styleFormat(style_);
    if (format != nullptr && !format->isGeneral()) {
      format->render(*number, data_.dateSystem, out);
      return;
    }
    // Whole numbers that General shows as stored need no rendering.
    const std::string_view digits = std::string_view(value_).substr(value_.starts_with('-') ? 1 : 0);
    // For example, "-42" is copied as is. "007", "1.5" and anything past 15 digits go through
    // renderGeneral, since General keeps at most 15 significant digits.
    if (!digits.empty() && digits.size() <= 15 && digits.find_first_not_of("0123456789") == std::string_view::npos &&
        (digits.size() == 1 || digits[0] != '0')) {
      out.assign(value_);
      return;
    }
    renderGeneral(*number, out);
  }

  const WorkbookData& data_;
  XmlReader xml_;
  // Holds the text of the current row. Slots are reused from row to row, so capacity grows to the
  // widest row seen.
  std::vector<std::string> cells_;
  std::vector<std::string_view> views_;
  std::size_t filled_ = 0;
  std::size_t rowLength_ = 0;
  std::size_t nextColumn_ = 0;
  std::size_t column_ = 0;
  std::string type_;
  std::size_t style_ = 0;
  std::string value_;
  bool hasValue_ = false;
  bool inValue_ = false;
  bool inInline_ = false;
  bool phonetic_ = false;
  bool rowReady_ = false;
};

SheetRows::SheetRows(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}
SheetRows::SheetRows(SheetRows&&) noexcept = default;
SheetRows& SheetRows::operator=(SheetRows&&) noexcept = default;
SheetRows::~SheetRows() = default;

// Each call reuses the buffers from the previous row, so a caller that keeps row text must copy it
// first.
PlainResult<std::optional<std::span<const std::string_view>>> SheetRows::next() {
  return reader_->next();
}

Workbook::Workbook(Package package, std::vector<SheetEntry> sheets,
                   std::unique_ptr<WorkbookData> data)
    : package_(std::move(package)), sheets_(std::move(sheets)), data_(std::move(data)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

// The password is used only when the file is a compound file. A plain zip opens without it.
PlainResult<Workbook> Workbook::open(const std::string& path, std::string_view password) {
  auto encrypted = isCompoundFile(path);
  if (!encrypted) return PlainFail(std::move(encrypted).error());
  auto package = *encrypted ? openEncrypted(path, password) : Package::openFile(path);
  if (!package) return PlainFail(std::move(package).error());
  return openPackage(std::move(package).value());
}

PlainResult<Package> Workbook::openEncrypted(const std::string& path, std::string_view password) {
  // An empty password is refused before the compound file is read.
  if (password.empty())
    return PlainFail("the workbook is password-protected and no password was given");
  auto file = CompoundFile::openFile(path);
  if (!file) return PlainFail(std::move(file).error());
  auto decrypted = openEncryptedPackage(std::move(file).value(), password);
  if (!decrypted) return PlainFail(std::move(decrypted).error());
  return Package::openSource(std::move(decrypted).value());
}

PlainResult<Workbook> Workbook::openPackage(Package package) {
  auto rootRelationships = relationshipsOf(package, "");
  if (!rootRelationships) return PlainFail(std::move(rootRelationships).error());
  std::string workbookPart = "xl/workbook.xml";
  // A workbook part named by an officeDocument relationship overrides the default, and if there
  // are several the last one wins.
  for (const auto& relationship : *rootRelationships) {
    if (!endsWith(relationship.type, "/officeDocument")) continue;
    // Resolving against "" makes the target relative to the package root.
    auto resolved = resolvePartName("", relationship.target);
    if (!resolved) return PlainFail(std::move(resolved).error());
    workbookPart = std::move(resolved).value();
  }
  WorkbookHandler workbook;
  if (auto read = readPart(package, workbookPart, workbook); !read) return PlainFail(std::move(read).error());
  auto relationships = relationshipsOf(package, workbookPart);
  if (!relationships) return PlainFail(std::move(relationships).error());

  auto data = std::make_unique<WorkbookData>();
  data->dateSystem = workbook.date1904 ? DateSystem::from1904 : DateSystem::from1900;
  // Maps a relationship id to its worksheet part, so the sheet entries, which hold ids, can be
  // resolved after the loop.
  std::map<std::string, std::string> worksheets;
  for (const auto& relationship : *relationships) {
    const bool sheet = endsWith(relationship.type, "/worksheet");
    const bool styles = endsWith(relationship.type, "/styles");
    const bool strings = endsWith(relationship.type, "/sharedStrings");
    if (!sheet && !styles && !strings) continue;
    auto part = resolvePartName(workbookPart, relationship.target);
    if (!part) return PlainFail(std::move(part).error());
    PlainStatus read;
    if (sheet) {
      // Worksheets are only recorded here and are read later, row by row, through rows().
      worksheets[relationship.id] = std::move(part).value();
    } else if (styles) {
      StylesHandler handler(*data);
      read = readPart(package, *part, handler);
    } else {
      SharedStringsHandler handler(*data);
      read = readPart(package, *part, handler);
    }
    if (!read) return PlainFail(std::move(read).error());
  }
  std::vector<SheetEntry> sheets;
  for (auto& entry : workbook.sheets) {
    const auto part = worksheets.find(entry.part);
    if (part == worksheets.end()) continue;  // chart sheets have no rows
    sheets.push_back({std::move(entry.name), part->second});
  }
  return Workbook(std::move(package), std::move(sheets), std::move(data));
}

// The name matches regardless of case. Each call opens the part again and starts from its first
// row. The reader keeps a reference to *data_, which the Workbook owns through a unique_ptr, so
// the Workbook must outlive every SheetRows it returns, though it may be moved.
PlainResult<SheetRows> Workbook::rows(std::string_view name) const {
  const auto sheet = std::find_if(sheets_.begin(), sheets_.end(),
                                  [&](const SheetEntry& entry) { return equalNoCase(entry.name, name); });
  if (sheet == sheets_.end()) return PlainFail(fmt::format("sheet \"{}\" does not exist", name));
  auto part = package_.open(sheet->part);
  if (!part) return PlainFail(std::move(part).error());
  return SheetRows(std::make_unique<SheetRows::Reader>(*data_, std::move(part).value()));
}

}  // namespace korvel::xlsx
