#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "package/model.h"
#include "tasks/zip_writer.h"

namespace korvel::tasks {

// The "compress" job: packs its `files` (or the "|"-separated list in the
// variable `files_var` names) into a new archive at `destination_file`.
Status compress(const package::jobsConfig& job);

// The "decompress" job: extracts `source_file` into `destination_path`.
Status decompress(const package::jobsConfig& job);

// Adds each path in order: a file as its base name, a directory as its base
// name followed by "/" and the relative path of every file below it. Empty
// directories leave no entry.
Status compressList(ZipWriter& archive, const std::vector<std::string>& paths);

}  // namespace korvel::tasks
