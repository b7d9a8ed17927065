#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connection/connections_config.h"

namespace korvel::connection {

// The ID of the built-in connection to the package's variables.
inline constexpr std::string_view kVariablesConnectionId = "0";

// Connection records by ID. Written while the package loads, read by jobs
// running at the same time; a reader-writer lock of its own guards it.
class ConnectionTable {
 public:
  // Replaces the table with `records` in list order, a later record taking
  // the place of an earlier one with the same ID, and then the built-in
  // variables connection under ID "0", whatever a record said there.
  void load(const std::vector<ConnectionsConfig>& records);

  // A copy of the record with `id`; an empty record when there is none, so
  // that an unknown ID fails or yields empty settings further on.
  ConnectionsConfig find(std::string_view id) const;

 private:
  // Heterogeneous lookup by string_view.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, ConnectionsConfig, Hash, std::equal_to<>> records_;
};

// The table of this process.
ConnectionTable& globalConnections();

}  // namespace korvel::connection
