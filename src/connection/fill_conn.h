#pragma once

#include <string>
#include <string_view>

#include "connection/conn_settings.h"
#include "connection/conn_type.h"
#include "connection/connection_table.h"
#include "connection/connections_config.h"
#include "core/error.h"
#include "vars/store.h"

namespace korvel::connection {

// A credential: the encrypted value (through its `_encrypted_var` twin)
// decrypted when it is non-empty, else the plain value (through its `_var`
// twin). Errors come back unchanged.
PlainResult<std::string> GetDecryptedValue(const vars::VariableStore& store,
                                           const std::string& encryptedTwin,
                                           const std::string& encryptedValue,
                                           const std::string& plainTwin,
                                           const std::string& plainValue);

// Builds the settings of one kind family from one connection record,
// resolving each key through its `_var` twin in the given store. A method
// stops at the first key that cannot be resolved and returns its error.
class ConnectionFiller {
 public:
  ConnectionFiller(const ConnectionsConfig& record, const vars::VariableStore& store)
      : record_(record), store_(store) {}

  PlainResult<ConnDB> fillDBConn(ConnType kind) const;
  PlainResult<ConnCSV> fillCSVConn() const;
  PlainResult<ConnJSON> fillJSONConn() const;
  PlainResult<ConnXML> fillXMLConn() const;
  PlainResult<ConnXLSX> fillXLSXConn() const;
  PlainResult<ConnRAGFIX> fillRAGFIXConn() const;
  PlainResult<ConnMDTABLE> fillMDTBLConn() const;
  PlainResult<ConnHTMLTABLE> fillHTMLTBLConn() const;
  PlainResult<ConnFTP> fillFTPConn() const;
  PlainResult<ConnHTTP> fillHTTPConn() const;
  PlainResult<ConnSMTP> fillSMTPConn() const;
  PlainResult<ConnAWS> fillAWSConn() const;

 private:
  const ConnectionsConfig& record_;
  const vars::VariableStore& store_;
};

// The settings of `kind` built from the record with `id`, at the moment a job
// needs them. The caller picks the kind: from the record's own `type`, or
// fixed by the job (an FTP job asks for ftp whatever the record says).
// ID "0" and the vars kind have no settings; an unknown ID builds from an
// empty record. Errors carry no code: callers report 8128 with the ID.
PlainResult<ConnSettings> FillConn(const ConnectionTable& table, const vars::VariableStore& store,
                                   std::string_view id, ConnType kind);

// The same on the process-wide connection table and variable store.
PlainResult<ConnSettings> FillConn(std::string_view id, ConnType kind);

}  // namespace korvel::connection
