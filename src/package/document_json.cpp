/*
 * Parses JSON text with RapidJSON and copies the result into the shared Node tree. decodeJson
 * parses the whole text first, so a syntax error is reported with its line and column before any
 * conversion starts. convert then recurses through objects and arrays, passing each child its path
 * and a depth one greater, and fails once the depth exceeds kMaxDocumentDepth. JSON members carry
 * no line, so their Member::line stays 0, and duplicate keys are kept in the order written.
 */
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "package/document.h"

namespace korvel::package {
namespace {

// The iterative parser keeps deep nesting off the call stack; encoding
// validation rejects invalid UTF-8 in strings.
// No kParseFullPrecisionFlag: in RapidJSON 1.1 that path misreads a zero
// with a large negative exponent (0E-80 became 1.8e-99).
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseValidateEncodingFlag;

std::string syntaxMessage(std::string_view content, const rapidjson::Document& document) {
  const std::size_t offset = std::min(document.GetErrorOffset(), content.size());
  const std::string_view before = content.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
  return fmt::format("{} (line {}, column {})",
                     rapidjson::GetParseError_En(document.GetParseError()), line, column);
}

PlainResult<Node> convert(const rapidjson::Value& value, std::string path, int depth);

PlainResult<Node> convertObject(const rapidjson::Value& object, std::string path, int depth) {
  Node::Table members;
  members.reserve(object.MemberCount());
  for (const auto& member : object.GetObject()) {
    // Keys are copied with their explicit length, so a key that holds a NUL character is kept
    // whole; string values below are copied the same way.
    std::string key(member.name.GetString(), member.name.GetStringLength());
    auto converted = convert(member.value, memberPath(path, key), depth + 1);
    if (!converted) return converted;
    members.push_back(Member{std::move(key), std::move(converted).value()});
  }
  return Node::makeTable(std::move(members), std::move(path));
}

PlainResult<Node> convertArray(const rapidjson::Value& array, std::string path, int depth) {
  Node::Array items;
  items.reserve(array.Size());
  for (const auto& item : array.GetArray()) {
    auto converted = convert(item, itemPath(path, items.size()), depth + 1);
    if (!converted) return converted;
    items.push_back(std::move(converted).value());
  }
  return Node::makeArray(std::move(items), std::move(path));
}

PlainResult<Node> convert(const rapidjson::Value& value, std::string path, int depth) {
  // The root is converted at depth 0 and each level adds one. Values nested kMaxDocumentDepth
  // levels below the root are still accepted, and the next level fails.
  if (depth > kMaxDocumentDepth) {
    return PlainFail(tooDeepMessage());
  }
  switch (value.GetType()) {
    case rapidjson::kObjectType:
      return convertObject(value, std::move(path), depth);
    case rapidjson::kArrayType:
      return convertArray(value, std::move(path), depth);
    case rapidjson::kStringType:
      // JSON strings are always marked quoted, unlike YAML plain scalars.
      return Node::makeString(std::string(value.GetString(), value.GetStringLength()), true,
                              std::move(path));
    case rapidjson::kNumberType:
      // 5 and 5.0 stay apart; integers beyond 64 bits are only floats.
      if (value.IsInt64()) return Node::makeInteger(value.GetInt64(), std::move(path));
      return Node::makeFloating(value.GetDouble(), std::move(path));
    case rapidjson::kTrueType:
      return Node::makeBoolean(true, std::move(path));
    case rapidjson::kFalseType:
      return Node::makeBoolean(false, std::move(path));
    case rapidjson::kNullType:
      // Null falls out of the switch to the null node below, which also leaves the function
      // returning a value after the switch.
      break;
  }
  return Node::makeNull(std::move(path));
}

}  // namespace

PlainResult<Node> decodeJson(std::string_view content) {
  rapidjson::Document document;
  // An empty string_view may hold a null data pointer, so an empty literal is passed instead. The
  // explicit length bounds the read, so the text needs no terminating zero.
  const char* text = content.empty() ? "" : content.data();
  document.Parse<kParseFlags>(text, content.size());
  if (document.HasParseError()) return PlainFail(syntaxMessage(content, document));
  // The root may be any JSON value, not only an object, and it gets the empty path.
  return convert(document, "", 0);
}

}  // namespace korvel::package
