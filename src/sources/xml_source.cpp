/*
 * Builds an XML row source. openXmlSource opens the document input from the connection's path,
 * encoding and data, passing any open error through. makeXmlSource then wraps an element reader
 * for the row name in an ObjectSource using the XML dialect.
 */
#include "sources/xml_source.h"

#include <utility>

#include "sources/xml/xml_reader.h"

namespace korvel::sources {
namespace {

constexpr object::Dialect kXml{"xml", 8046};

}  // namespace

Result<std::unique_ptr<Source>> openXmlSource(const connection::ConnXML& conn,
                                              object::ObjectSourceOptions options) {
  auto input = object::DocumentInput::open(conn.XMLPath, conn.XMLEncoding, conn.XMLData);
  if (!input) return Unexpected(std::move(input).error());
  return makeXmlSource(std::move(input).value(), conn.XMLRowName, std::move(options));
}

std::unique_ptr<Source> makeXmlSource(std::unique_ptr<object::DocumentInput> input,
                                      std::string rowName, object::ObjectSourceOptions options) {
  // `options.paths` is copied into the reader here, before `options` itself is moved into the
  // source on the next line.
  auto reader = xml::makeXmlElementReader(std::move(input), std::move(rowName), options.paths);
  return std::make_unique<object::ObjectSource>(kXml, std::move(reader), std::move(options));
}

}  // namespace korvel::sources
