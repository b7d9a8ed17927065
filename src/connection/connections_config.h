#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvel::connection {

// One record of the package's `connections` list, as written. Settings keep
// their `_var` twins unresolved: they are read through the variable store only
// when a job builds the connection, so that values can change during a run.
// Credentials may also come encrypted (`_encrypted`, `_encrypted_var`).
struct ConnectionsConfig {
  std::string id;
  std::string type;
  std::string name;

  std::string path;
  std::string path_var;
  std::string encoding;
  std::string encoding_var;
  std::string delimiter;
  std::string delimiter_var;
  std::string enclosure;
  std::string enclosure_var;

  std::string host;
  std::string host_var;
  std::int64_t port = 0;
  std::string port_var;
  std::string username;
  std::string username_var;
  std::string username_encrypted;
  std::string username_encrypted_var;
  std::string password;
  std::string password_var;
  std::string password_encrypted;
  std::string password_encrypted_var;
  bool windows_auth = false;
  std::string windows_auth_var;
  std::string database;
  std::string database_var;
  std::string journal_mode;
  std::string journal_mode_var;
  std::string servicename;
  std::string servicename_var;
  std::string schema;
  std::string schema_var;

  std::string sheet_name;
  std::string sheet_name_var;
  std::string array_key;
  std::string array_key_var;
  std::string data_var;
  std::string row_delimiter;
  std::string row_delimiter_var;
  std::vector<std::int64_t> columns_len;
  std::string row_name;
  std::string row_name_var;
  std::string root_name;
  std::string root_name_var;

  std::int64_t connect_timeout = 0;
  std::string connect_timeout_var;
  std::int64_t send_timeout = 0;
  std::string send_timeout_var;
  std::string url;
  std::string url_var;
  std::int64_t timeout = 0;
  std::string timeout_var;
  std::map<std::string, std::string> headers;
  std::string headers_var;
  std::string auth_type;
  std::string auth_type_var;
  std::string encryption_type;
  std::string encryption_type_var;
  bool skip_cert_verification = false;
  std::string skip_cert_verification_var;

  std::string region;
  std::string region_var;
  std::string access_key_id;
  std::string access_key_id_var;
  std::string access_key_id_encrypted;
  std::string access_key_id_encrypted_var;
  std::string secret_access_key;
  std::string secret_access_key_var;
  std::string secret_access_key_encrypted;
  std::string secret_access_key_encrypted_var;
  std::string endpoint;  // an S3-compatible store's service URL
  std::string endpoint_var;

  friend bool operator==(const ConnectionsConfig&, const ConnectionsConfig&) = default;
};

}  // namespace korvel::connection
