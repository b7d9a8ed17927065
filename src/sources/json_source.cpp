/*
 * Joins the JSON element reader to the generic object source. It opens the document input from the
 * connection settings and builds the streaming reader for the array key and key paths. The reader
 * is then wrapped in an ObjectSource with the JSON dialect.
 */
#include "sources/json_source.h"

#include <utility>

#include "sources/json/json_reader.h"

namespace korvel::sources {
namespace {

constexpr object::Dialect kJson{"json", 8043};

}  // namespace

Result<std::unique_ptr<Source>> openJsonSource(const connection::ConnJSON& conn,
                                               object::ObjectSourceOptions options) {
  auto input = object::DocumentInput::open(conn.JSONPath, conn.JSONEncoding, conn.JSONData);
  // Open failures (8002, 8072) are passed on unchanged.
  if (!input) return Unexpected(std::move(input).error());
  return makeJsonSource(std::move(input).value(), conn.JSONArrayKey, std::move(options));
}

std::unique_ptr<Source> makeJsonSource(std::unique_ptr<object::DocumentInput> input,
                                       std::string arrayKey, object::ObjectSourceOptions options) {
  // The reader gets its own copy of the paths, made before options is moved into the source on the
  // next line.
  auto reader = json::makeJsonElementReader(std::move(input), std::move(arrayKey), options.paths);
  return std::make_unique<object::ObjectSource>(kJson, std::move(reader), std::move(options));
}

}  // namespace korvel::sources
