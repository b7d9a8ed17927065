/*
 * Keeps connection records behind a reader-writer lock. load builds the new map without the lock
 * and takes the exclusive lock only to move it in. find holds the shared lock only while it copies
 * one record out.
 */
#include "connection/connection_table.h"

#include <mutex>

#include "connection/conn_type.h"

namespace korvel::connection {

void ConnectionTable::load(const std::vector<ConnectionsConfig>& records) {
  // Built unlocked, so readers wait only for the final move, never for the copying.
  std::unordered_map<std::string, ConnectionsConfig, Hash, std::equal_to<>> table;
  for (const auto& record : records) table.insert_or_assign(record.id, record);
  table.insert_or_assign(std::string(kVariablesConnectionId),
                         ConnectionsConfig{.id = std::string(kVariablesConnectionId),
                                           .type = std::string(connTypeName(ConnType::vars))});
  const std::unique_lock lock(mutex_);
  records_ = std::move(table);
}

ConnectionsConfig ConnectionTable::find(std::string_view id) const {
  const std::shared_lock lock(mutex_);
  const auto it = records_.find(id);
  return it == records_.end() ? ConnectionsConfig{} : it->second;
}

ConnectionTable& globalConnections() {
  // A function-local static, constructed once even when first called from several threads.
  static ConnectionTable table;
  return table;
}

}  // namespace korvel::connection
