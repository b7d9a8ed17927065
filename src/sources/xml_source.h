#pragma once

#include <memory>
#include <string>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "sources/object/object_source.h"
#include "sources/source.h"

namespace korvel::sources {

// An XML document, from the data text of `data_var` or from the file, read
// as a stream of row elements (see makeXmlElementReader). Fails with 8002 when
// the file cannot be opened and 8072 for an unknown encoding.
Result<std::unique_ptr<Source>> openXmlSource(const connection::ConnXML& conn,
                                              object::ObjectSourceOptions options);

// The same over an input already opened.
std::unique_ptr<Source> makeXmlSource(std::unique_ptr<object::DocumentInput> input,
                                      std::string rowName, object::ObjectSourceOptions options);

}  // namespace korvel::sources
