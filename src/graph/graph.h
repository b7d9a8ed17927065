#pragma once

// The -g action: draws the package's workflows into one HTML page instead
// of running them.

#include <span>

#include "core/error.h"
#include "graph/graph_lib.h"
#include "package/model.h"

namespace korvel::graph {

// Loads the package named by `command` (decrypted with -p when given) and
// writes the page to command.graphFilePath: the start workflow (-w, else
// exec_workflow) as diagram "main g", then every group, loop and
// for-each-row workflow under its job's ID. `library` is the compressed
// script library. 8092 for a start workflow with an invalid job ID, 8123
// when the file cannot be opened or written, 9007 for an unreadable library;
// the file keeps its old content unless the page is written.
Status graph(const package::inputCommand& command,
             std::span<const unsigned char> library = compressedGraphLib());

}  // namespace korvel::graph
