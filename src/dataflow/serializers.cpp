#include "dataflow/serializers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/byte_search.h"
#include "encoding/utf8.h"

namespace korvel::dataflow {
namespace {

PlainResult<std::string_view> nonTextOf(const Value& value, std::size_t column) {
  if (value.isAbsent()) return std::string_view();
  return PlainFail(fmt::format("value of type {} in column {} cannot be written as text",
                               value.typeName(), column + 1));
}

// The text of a value, or a message when it is not text or absent. Small,
// so that every serializer's loop has the text without a call.
PlainResult<std::string_view> textOf(const Value& value, std::size_t column) {
  if (value.isText()) [[likely]]
    return std::string_view(value.text());
  return nonTextOf(value, column);
}

// Copies `n` bytes; the short texts of most fields without a call, in two
// overlapping moves that read and write only those bytes.
void copyBytes(char* to, const char* from, std::size_t n) {
  const auto overlapping = [&]<class Word>(Word) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
  };
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    overlapping(std::uint64_t{});
  } else if (n >= 4) {
    overlapping(std::uint32_t{});
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

bool flagAt(const std::vector<bool>& flags, std::size_t i) {
  return i < flags.size() && flags[i];
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// What a JSON number looks like: its digits before the point and whether it
// has an exponent.
struct NumberShape {
  std::size_t intDigits = 0;
  bool hasExponent = false;
};

// The shape of `s` when it follows the JSON number grammar,
// -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?, else none.
std::optional<NumberShape> jsonNumberShape(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t intStart = i;
  NumberShape shape{.intDigits = digits()};
  if (shape.intDigits == 0 || (shape.intDigits > 1 && s[intStart] == '0')) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
    shape.hasExponent = true;
  }
  if (i != s.size()) return std::nullopt;
  return shape;
}

bool isBooleanWord(std::string_view s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

// Cuts `text` to `width` characters or pads it with blanks to that width.
void appendFitted(std::string& out, std::string_view text, std::int64_t width) {
  std::int64_t taken = 0;
  std::size_t bytes = 0;
  while (taken < width && bytes < text.size()) {
    bytes += encoding::decodeFirstCharacter(text.substr(bytes)).length;
    ++taken;
  }
  out.append(text.substr(0, bytes));
  if (taken < width) out.append(static_cast<std::size_t>(width - taken), ' ');
}

PlainStatus tooManyValues(std::size_t values, std::size_t widths) {
  return PlainFail(
      fmt::format("row has {} values but columns_len gives {} widths", values, widths));
}

// Whether a CSV field must be enclosed: it holds the enclosure, the delimiter
// or a line break.
class EnclosureTest {
 public:
  EnclosureTest(std::string_view delimiter, std::string_view enclosure)
      : delimiter_(delimiter),
        enclosure_(enclosure),
        oneByte_(delimiter.size() <= 1 && enclosure.size() <= 1),
        finder_(delimiter.empty() ? '\n' : delimiter.front(),
                enclosure.empty() ? '\n' : enclosure.front(), '\n', '\r') {}

  bool needed(std::string_view text) const {
    if (oneByte_) {
      return text.size() <= 16 ? finder_.foundInShort(text.data(), text.size())
                               : finder_.foundIn(text);
    }
    return (!enclosure_.empty() && text.find(enclosure_) != std::string_view::npos) ||
           (!delimiter_.empty() && text.find(delimiter_) != std::string_view::npos) ||
           text.find_first_of("\r\n") != std::string_view::npos;
  }

 private:
  std::string_view delimiter_;
  std::string_view enclosure_;
  bool oneByte_;
  ByteSet<4> finder_;
};

// Printable ASCII that JSON text carries as it stands; a table, since every
// byte of every text is looked up.
constexpr std::array<bool, 256> kPlainJsonBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c)
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

bool isPlainJsonByte(char c) {
  return kPlainJsonBytes[static_cast<unsigned char>(c)];
}

}  // namespace

std::string_view lineEnd(std::string_view eolName) {
  if (eolName == "CR") return "\r";
  if (eolName == "LF") return "\n";
  return "\r\n";
}

// The line is sized for the row before it is built, so that short texts
// are copied in without a call; one that needs an enclosure makes room for
// its enclosures as it goes.
PlainStatus RowToCSV(std::string& out, RowView values, std::string_view delimiter,
                     std::string_view enclosure, std::string_view eolName) {
  const EnclosureTest enclosureTest(delimiter, enclosure);
  const std::string_view eol = lineEnd(eolName);
  std::size_t room = eol.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].isText()) [[likely]] {
      room += values[i].text().size() + delimiter.size();
    } else if (auto text = nonTextOf(values[i], i); !text) {
      return PlainFail(std::move(text).error());
    } else {
      room += delimiter.size();
    }
  }
  std::size_t at = out.size();
  out.resize(at + room);
  const auto put = [&](std::string_view text) {
    copyBytes(out.data() + at, text.data(), text.size());
    at += text.size();
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string_view text = values[i].isText() ? std::string_view(values[i].text()) : "";
    if (i > 0 && delimiter.size() == 1) {
      out[at++] = delimiter.front();
    } else if (i > 0) {
      put(delimiter);
    }
    if (!enclosureTest.needed(text)) {
      put(text);
      continue;
    }
    std::size_t enclosures = 0;
    for (std::size_t found = text.find(enclosure); !enclosure.empty() && found != text.npos;
         found = text.find(enclosure, found + enclosure.size()))
      ++enclosures;
    out.resize(out.size() + (2 + enclosures) * enclosure.size());
    put(enclosure);
    std::string_view rest = text;
    for (std::size_t found = rest.find(enclosure); !enclosure.empty() && found != rest.npos;
         found = rest.find(enclosure)) {
      put(rest.substr(0, found + enclosure.size()));
      put(enclosure);
      rest.remove_prefix(found + enclosure.size());
    }
    put(rest);
    put(enclosure);
  }
  put(eol);
  out.resize(at);
  return {};
}

void appendJsonStringContent(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    // Runs of plain ASCII, most of any text, are copied whole.
    std::size_t plain = 0;
    while (plain < text.size() && isPlainJsonByte(text[plain])) ++plain;
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    const auto [character, length] = encoding::decodeFirstCharacter(text);
    const bool invalid =
        character == encoding::kReplacementCharacter && text.substr(0, length) != "\xEF\xBF\xBD";
    switch (character) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '<':
        out.append("\\u003c");
        break;
      case '>':
        out.append("\\u003e");
        break;
      case '&':
        out.append("\\u0026");
        break;
      case 0x2028:
        out.append("\\u2028");
        break;
      case 0x2029:
        out.append("\\u2029");
        break;
      default:
        if (invalid) {
          out.append("\\ufffd");
        } else if (character < 0x20) {
          out.append("\\u00").push_back(kHex[character >> 4]);
          out.push_back(kHex[character & 0xF]);
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
}

bool readsAsFloat32(std::string_view text) {
  const auto shape = jsonNumberShape(text);
  if (!shape) return false;
  // Without an exponent, at most 38 digits before the point keep the value
  // below 1e38, inside float's range, with no need to convert it.
  if (!shape->hasExponent && shape->intDigits <= 38) return true;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large leaves the range.
    const std::size_t exponent = text.find_first_of("eE");
    return exponent != std::string_view::npos && text.substr(exponent + 1).starts_with('-');
  }
  return error == std::errc() && !std::isinf(static_cast<float>(value));
}

PlainStatus RowToJSON(std::string& out, std::span<const std::string> keys, RowView values,
                      const std::vector<bool>& numberAsString,
                      const std::vector<bool>& boolAsString) {
  out.push_back('{');
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = textOf(values[i], i);
    if (!text) return PlainFail(std::move(text).error());
    if (i > 0) out.push_back(',');
    out.push_back('"');
    if (i < keys.size()) out.append(keys[i]);
    out.append("\":");
    // Numbers and boolean words hold no byte that escaping changes, so the
    // text is tested as it is and escaped straight into the line.
    if (!text->empty() && readsAsFloat32(*text)) {
      if (flagAt(numberAsString, i)) {
        out.append("\"").append(*text).append("\"");
      } else {
        out.append(*text);
      }
    } else if (isBooleanWord(*text)) {
      const std::string_view word = ((*text)[0] == 't' || (*text)[0] == 'T') ? "true" : "false";
      if (flagAt(boolAsString, i)) {
        out.append("\"").append(word).append("\"");
      } else {
        out.append(word);
      }
    } else {
      out.push_back('"');
      appendJsonStringContent(out, *text);
      out.push_back('"');
    }
  }
  out.push_back('}');
  return {};
}

namespace {

// The entity of a markup character (the five of HTML and XML), else empty.
std::string_view markupEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    default: return {};
  }
}

}  // namespace

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (const auto entity = markupEntity(c); !entity.empty()) {
      out.append(entity);
    } else {
      out.push_back(c);
    }
  }
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The characters XML 1.0 can carry.
bool isXmlCharacter(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends the character that starts at `text[at]` and returns its length:
// a character XML cannot carry, or a byte that starts no UTF-8 sequence,
// becomes U+FFFD, so every reader accepts the file.
std::size_t appendXmlCharacter(std::string& out, std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out.append(kReplacement);
    } else {
      out.push_back(static_cast<char>(c));
    }
    return 1;
  }
  const auto [character, length] = encoding::decodeFirstCharacter(text.substr(at));
  // An ill-formed byte also reads as U+FFFD: only the bytes of a character
  // XML can carry are copied.
  if (isXmlCharacter(character) && character != 0xFFFD) {
    out.append(text.substr(at, length));
  } else {
    out.append(kReplacement);
  }
  return length;
}

// Element text: the five markup characters escaped, and a carriage return
// as a reference, which a reader would otherwise turn into a line feed.
void appendXmlText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (const auto entity = markupEntity(text[i]); !entity.empty()) {
      out.append(entity);
      ++i;
    } else if (text[i] == '\r') {
      out.append("&#13;");
      ++i;
    } else {
      i += appendXmlCharacter(out, text, i);
    }
  }
}

// A CDATA section, split where the text holds "]]>" or a carriage return,
// which no section can carry.
void appendXmlCData(std::string& out, std::string_view text) {
  out.append("<![CDATA[");
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("]]>")) {
      out.append("]]]]><![CDATA[>");
      i += 3;
    } else if (text[i] == '\r') {
      out.append("]]>&#13;<![CDATA[");
      ++i;
    } else {
      i += appendXmlCharacter(out, text, i);
    }
  }
  out.append("]]>");
}

}  // namespace

bool isXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto [c, length] = encoding::decodeFirstCharacter(name.substr(i));
    const bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
                       (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
                       (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
                       (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
                       (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
                       (c >= 0xFDF0 && c <= 0xFFFD && !(c == 0xFFFD && length == 1)) ||
                       (c >= 0x10000 && c <= 0xEFFFF);
    const bool other = c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
                       (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
    if (!start && (i == 0 || !other)) return false;
    i += length;
  }
  return true;
}

PlainStatus RowToXML(std::string& out, std::span<const std::string> names, RowView values,
                     std::string_view rowName, const std::vector<bool>& cdata) {
  out.append("<").append(rowName).append(">");
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = textOf(values[i], i);
    if (!text) return PlainFail(std::move(text).error());
    const std::string_view name = i < names.size() ? std::string_view(names[i]) : "";
    out.append("<").append(name).append(">");
    if (flagAt(cdata, i)) {
      appendXmlCData(out, *text);
    } else {
      appendXmlText(out, *text);
    }
    out.append("</").append(name).append(">");
  }
  out.append("</").append(rowName).append(">");
  return {};
}

PlainStatus RowToFIXED(std::string& out, std::span<const std::int64_t> widths, RowView values) {
  if (values.size() > widths.size()) return tooManyValues(values.size(), widths.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = textOf(values[i], i);
    if (!text) return PlainFail(std::move(text).error());
    appendFitted(out, *text, widths[i]);
  }
  return {};
}

PlainStatus RowToRAGGED(std::string& out, std::span<const std::int64_t> widths, RowView values) {
  // The last value needs no width of its own.
  if (values.size() > widths.size() + 1) return tooManyValues(values.size(), widths.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = textOf(values[i], i);
    if (!text) return PlainFail(std::move(text).error());
    if (i + 1 == values.size()) {
      out.append(*text);
    } else {
      appendFitted(out, *text, widths[i]);
    }
  }
  return {};
}

void appendMarkdownCell(std::string& out, std::string_view text) {
  out.push_back('|');
  for (const char c : text) {
    if (c == '|') {
      out.append("&#124;");
    } else {
      out.push_back(c);
    }
  }
}

PlainStatus RowToMDTABLE(std::string& out, RowView values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = textOf(values[i], i);
    if (!text) return PlainFail(std::move(text).error());
    appendMarkdownCell(out, *text);
  }
  out.append("|\n");
  return {};
}

PlainStatus RowToHTMLTABLE(std::string& out, RowView values) {
  out.append("<tr>");
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = textOf(values[i], i);
    if (!text) return PlainFail(std::move(text).error());
    out.append("<td>");
    appendHtmlEscaped(out, *text);
    out.append("</td>");
  }
  out.append("</tr>");
  return {};
}

}  // namespace korvel::dataflow
