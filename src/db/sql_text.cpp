/*
 * Chooses a query's SQL text from either a file or an inline query, reading the file only when its
 * resolved path is set.
 */
#include "db/sql_text.h"

#include "package/config_file.h"
#include "vars/setting.h"

namespace korvel::db {

Result<std::string> resolveSqlText(const std::string& filePathVar, const std::string& filePath,
                                   const std::string& queryVar, const std::string& query) {
  auto path = vars::resolveText(filePathVar, filePath);
  if (!path) return Unexpected(std::move(path).error());
  if (path->empty()) return vars::resolveText(queryVar, query);
  auto text = package::readFileContent(*path);
  // The failure names the path and keeps the reader's own message.
  if (!text) return Fail(8115, *path, text.error());
  return std::move(text).value();
}

}  // namespace korvel::db
