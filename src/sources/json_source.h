#pragma once

#include <memory>
#include <string>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "sources/object/object_source.h"
#include "sources/source.h"

namespace korvel::sources {

// A JSON document, from the data text of `data_var` or from the file, read
// as a stream of row elements (see makeJsonElementReader). Fails with 8002 when
// the file cannot be opened and 8072 for an unknown encoding.
Result<std::unique_ptr<Source>> openJsonSource(const connection::ConnJSON& conn,
                                               object::ObjectSourceOptions options);

// The same over an input already opened.
std::unique_ptr<Source> makeJsonSource(std::unique_ptr<object::DocumentInput> input,
                                       std::string arrayKey, object::ObjectSourceOptions options);

}  // namespace korvel::sources
