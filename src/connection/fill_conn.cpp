/*
 * Builds the settings of one connection kind from a stored record at the moment a job asks for
 * them. FillConn looks up the record, wraps it with the variable store in a ConnectionFiller, and
 * dispatches on the kind to one fill method. Every fill method reads its keys through a KeyReader,
 * which resolves each value against its `_var` twin and remembers only the first error. finish
 * then turns that error, if any, into the result, and asSettings widens the specific settings type
 * to ConnSettings.
 */
#include "connection/fill_conn.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/crypto.h"
#include "core/value.h"
#include "vars/convert.h"

namespace korvel::connection {
namespace {

// Resolves keys one after another and keeps the first failure; once a read
// failed the later ones are skipped and give empty values, so a whole
// settings record can be written as one initializer and checked once.
class KeyReader {
 public:
  // Holds the store by reference, so the reader must not outlive it.
  explicit KeyReader(const vars::VariableStore& store) : store_(store) {}

  // The store is still queried after an earlier failure, but keep discards what it returns.
  std::string text(const std::string& twin, const std::string& value) {
    return keep(store_.GetStringVarValue(twin, value));
  }

  std::int64_t integer(const std::string& twin, std::int64_t value) {
    return keep(store_.GetIntVarValue(twin, value));
  }

  std::chrono::seconds seconds(const std::string& twin, std::int64_t value) {
    // The resolved integer is taken as a count of seconds, e.g. 30 gives 30s; no range is applied.
    return std::chrono::seconds(integer(twin, value));
  }

  bool boolean(const std::string& twin, bool value) {
    return keep(store_.GetBooleanVarValue(twin, value));
  }

  std::string credential(const std::string& encryptedTwin, const std::string& encryptedValue,
                         const std::string& twin, const std::string& value) {
    // Checked first so that no decryption runs once a read has failed.
    if (error_) return {};
    return keep(GetDecryptedValue(store_, encryptedTwin, encryptedValue, twin, value));
  }

  // A table of names to values, each value in its plain text form; a
  // variable of any other kind gives no entries.
  std::map<std::string, std::string> table(const std::string& twin,
                                           const std::map<std::string, std::string>& value) {
    if (error_) return {};
    ValueMap fallback;
    // The record's own headers become the map fallback, each as a text value.
    for (const auto& [name, text] : value) fallback.emplace(name, Value(text));
    const Value resolved = keep(store_.GetMapVarValue(twin, Value(std::move(fallback))));
    std::map<std::string, std::string> entries;
    // A resolved value that is not a map yields an empty table rather than an error.
    if (!resolved.isMap()) return entries;
    for (const auto& [name, entry] : resolved.map()) {
      // An entry that fails to convert is recorded as the error and still stored, as an empty
      // string; every later entry is stored empty too.
      entries.emplace(name, keep(vars::toString(entry)));
    }
    return entries;
  }

  // Reads as text with an empty fallback: an empty name means no value.
  std::string optionalVariable(const std::string& name) { return text(name, std::string()); }

  // Rvalue-qualified, so it is called once at the end through std::move(read). On failure the
  // partly filled settings are dropped.
  template <class Settings>
  PlainResult<Settings> finish(Settings settings) && {
    if (error_) return PlainFail(std::move(*error_));
    return settings;
  }

 private:
  template <class T>
  T keep(PlainResult<T> result) {
    // Once an error is kept, every later result is ignored, successes included, and the type's
    // default value is returned instead.
    if (error_) return T{};
    if (!result) {
      error_ = std::move(result).error();
      return T{};
    }
    return std::move(result).value();
  }

  const vars::VariableStore& store_;
  std::optional<std::string> error_;
};

// For example, an empty delimiter gives ","; any non-empty text is kept, even a single space.
std::string orDefault(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

// The three upper-case words stand for line separators; any other text,
// "crlf" included, is the separator itself.
std::string rowDelimiter(std::string text) {
  // Matches are exact and case-sensitive: "LF" gives "\n", while "lf" is kept as the two letters.
  if (text == "CR") return "\r";
  if (text == "LF") return "\n";
  if (text == "CRLF") return "\r\n";
  return text;
}

SMTPEncryption smtpEncryption(std::string_view name) {
  // "ssl" and "tls" both select TLS from the start. Any other name, including empty or upper-case,
  // gives no encryption.
  if (name == "ssl" || name == "tls") return SMTPEncryption::kTLS;
  if (name == "starttls") return SMTPEncryption::kStartTLS;
  return SMTPEncryption::kNone;
}

SMTPAuth smtpAuthentication(std::string_view name) {
  if (name == "login") return SMTPAuth::kLogin;
  if (name == "cram-md5") return SMTPAuth::kCramMD5;
  if (name == "none") return SMTPAuth::kNone;
  // Any unrecognized name, including an empty one, falls back to plain authentication.
  return SMTPAuth::kPlain;
}

template <class Settings>
PlainResult<ConnSettings> asSettings(PlainResult<Settings> settings) {
  // The error is passed through unchanged; only the success type is widened.
  if (!settings) return PlainFail(std::move(settings).error());
  return ConnSettings(std::move(settings).value());
}

}  // namespace

PlainResult<std::string> GetDecryptedValue(const vars::VariableStore& store,
                                           const std::string& encryptedTwin,
                                           const std::string& encryptedValue,
                                           const std::string& plainTwin,
                                           const std::string& plainValue) {
  // The encrypted value is resolved first; if that read fails, the plain value is never read.
  auto encrypted = store.GetStringVarValue(encryptedTwin, encryptedValue);
  if (!encrypted) return PlainFail(std::move(encrypted).error());
  // A non-empty encrypted value wins even when a plain value is also set, and the decryption
  // result is returned as it is.
  if (!encrypted->empty()) return DecryptValue(*encrypted);
  return store.GetStringVarValue(plainTwin, plainValue);
}

// sqlite3 reads only the database and journal mode, with no host, credentials or port. Every other
// database kind reads the host, both credentials and the port, then one location key chosen by
// kind, then its own extras.
PlainResult<ConnDB> ConnectionFiller::fillDBConn(ConnType kind) const {
  const auto& r = record_;
  KeyReader read(store_);
  Config config{.Type = kind};
  if (kind == ConnType::sqlite3) {
    config.Database = read.text(r.database_var, r.database);
    config.JournalMode = read.text(r.journal_mode_var, r.journal_mode);
    return std::move(read).finish(ConnDB{std::move(config)});
  }
  config.Host = read.text(r.host_var, r.host);
  config.Username =
      read.credential(r.username_encrypted_var, r.username_encrypted, r.username_var, r.username);
  config.Password =
      read.credential(r.password_encrypted_var, r.password_encrypted, r.password_var, r.password);
  config.Port = read.integer(r.port_var, r.port);
  // Oracle takes a service name and SAP HANA a schema. Every other kind, ibm_db2 included, takes a
  // database.
  switch (kind) {
    case ConnType::oracle:
      config.ServiceName = read.text(r.servicename_var, r.servicename);
      break;
    case ConnType::sap_hdb:
      config.Schema = read.text(r.schema_var, r.schema);
      break;
    default:
      config.Database = read.text(r.database_var, r.database);
      break;
  }
  // Windows authentication is read only for mssql; for every other kind the config keeps its
  // initial value.
  if (kind == ConnType::mssql)
    config.WindowsAuth = read.boolean(r.windows_auth_var, r.windows_auth);
  if (kind == ConnType::firebird) config.Encoding = read.text(r.encoding_var, r.encoding);
  // ibm_db2 already received a database in the default branch above, so it ends up with both a
  // database and a schema.
  if (kind == ConnType::ibm_db2) config.Schema = read.text(r.schema_var, r.schema);
  return std::move(read).finish(ConnDB{std::move(config)});
}

PlainResult<ConnCSV> ConnectionFiller::fillCSVConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // Designated initializers are evaluated in field order, so keys are read in this order and the
  // first failure in it is the one reported.
  ConnCSV csv{
      .CSVDelimiter = orDefault(read.text(r.delimiter_var, r.delimiter), ","),
      .CSVEnclosure = orDefault(read.text(r.enclosure_var, r.enclosure), "\""),
      .CSVPath = read.text(r.path_var, r.path),
      .CSVEncoding = read.text(r.encoding_var, r.encoding),
  };
  return std::move(read).finish(std::move(csv));
}

PlainResult<ConnJSON> ConnectionFiller::fillJSONConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // data_var has no written twin; an empty name means no inline data.
  ConnJSON json{
      .JSONPath = read.text(r.path_var, r.path),
      .JSONArrayKey = read.text(r.array_key_var, r.array_key),
      .JSONEncoding = read.text(r.encoding_var, r.encoding),
      .JSONData = read.optionalVariable(r.data_var),
  };
  return std::move(read).finish(std::move(json));
}

PlainResult<ConnXML> ConnectionFiller::fillXMLConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // An empty encoding becomes "UTF-8", unlike the other file kinds, which keep it empty.
  ConnXML xml{
      .XMLPath = read.text(r.path_var, r.path),
      .XMLRowName = read.text(r.row_name_var, r.row_name),
      .XMLRootName = read.text(r.root_name_var, r.root_name),
      .XMLEncoding = orDefault(read.text(r.encoding_var, r.encoding), "UTF-8"),
      .XMLData = read.optionalVariable(r.data_var),
  };
  return std::move(read).finish(std::move(xml));
}

PlainResult<ConnXLSX> ConnectionFiller::fillXLSXConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // The workbook password may come encrypted, like the service credentials.
  ConnXLSX xlsx{
      .XLSXPath = read.text(r.path_var, r.path),
      .XLSXSheetName = read.text(r.sheet_name_var, r.sheet_name),
      .XLSXPassword = read.credential(r.password_encrypted_var, r.password_encrypted,
                                      r.password_var, r.password),
  };
  return std::move(read).finish(std::move(xlsx));
}

PlainResult<ConnRAGFIX> ConnectionFiller::fillRAGFIXConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // columns_len is copied as written and never resolved through a variable. The row delimiter's
  // words are mapped after resolution, so a variable holding "CRLF" also gives "\r\n".
  ConnRAGFIX ragfix{
      .RagfixPath = read.text(r.path_var, r.path),
      .RagfixRowDelimiter = rowDelimiter(read.text(r.row_delimiter_var, r.row_delimiter)),
      .RagfixColumnsLen = r.columns_len,
      .RagfixEncoding = read.text(r.encoding_var, r.encoding),
  };
  return std::move(read).finish(std::move(ragfix));
}

// Only the path and the encoding are read.
PlainResult<ConnMDTABLE> ConnectionFiller::fillMDTBLConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  ConnMDTABLE table{
      .MDtblPath = read.text(r.path_var, r.path),
      .MDtblEncoding = read.text(r.encoding_var, r.encoding),
  };
  return std::move(read).finish(std::move(table));
}

// Only the path and the encoding are read.
PlainResult<ConnHTMLTABLE> ConnectionFiller::fillHTMLTBLConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  ConnHTMLTABLE table{
      .HTMLtblPath = read.text(r.path_var, r.path),
      .HTMLtblEncoding = read.text(r.encoding_var, r.encoding),
  };
  return std::move(read).finish(std::move(table));
}

PlainResult<ConnFTP> ConnectionFiller::fillFTPConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // The encryption type is read with the SMTP names: "ssl", "tls" and "starttls" each turn TLS on,
  // and any other text leaves it off.
  ConnFTP ftp{
      .FTPHost = read.text(r.host_var, r.host),
      .FTPUser = read.credential(r.username_encrypted_var, r.username_encrypted, r.username_var,
                                 r.username),
      .FTPPassword = read.credential(r.password_encrypted_var, r.password_encrypted, r.password_var,
                                     r.password),
      .FTPConnectTimeout = read.seconds(r.connect_timeout_var, r.connect_timeout),
      .FTPPort = read.integer(r.port_var, r.port),
      // Any TLS word asks for explicit FTPS; implicit FTPS is obsolete.
      .FTPExplicitTLS =
          smtpEncryption(read.text(r.encryption_type_var, r.encryption_type)) != SMTPEncryption::kNone,
      .FTPSkipCertVerification =
          read.boolean(r.skip_cert_verification_var, r.skip_cert_verification),
  };
  return std::move(read).finish(std::move(ftp));
}

PlainResult<ConnHTTP> ConnectionFiller::fillHTTPConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // Headers go through table, so a map variable can replace the whole set of written headers.
  ConnHTTP http{
      .HTTPURL = read.text(r.url_var, r.url),
      .HTTPTimeout = read.seconds(r.timeout_var, r.timeout),
      .HTTPUser = read.credential(r.username_encrypted_var, r.username_encrypted, r.username_var,
                                  r.username),
      .HTTPPassword = read.credential(r.password_encrypted_var, r.password_encrypted,
                                      r.password_var, r.password),
      .HTTPAuthType = read.text(r.auth_type_var, r.auth_type),
      .HTTPHeaders = read.table(r.headers_var, r.headers),
  };
  return std::move(read).finish(std::move(http));
}

// Encryption and authentication names are resolved as text first and then mapped. Unknown names
// give no encryption and plain authentication.
PlainResult<ConnSMTP> ConnectionFiller::fillSMTPConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // The client's own ten-second time-outs are replaced even by 0, which
  // lifts the limit.
  SMTPClientSettings client{
      .Host = read.text(r.host_var, r.host),
      .Port = read.integer(r.port_var, r.port),
      .Username = read.credential(r.username_encrypted_var, r.username_encrypted, r.username_var,
                                  r.username),
      .Password = read.credential(r.password_encrypted_var, r.password_encrypted, r.password_var,
                                  r.password),
      .ConnectTimeout = read.seconds(r.connect_timeout_var, r.connect_timeout),
      .SendTimeout = read.seconds(r.send_timeout_var, r.send_timeout),
      .Encryption = smtpEncryption(read.text(r.encryption_type_var, r.encryption_type)),
      .SkipCertVerification = read.boolean(r.skip_cert_verification_var, r.skip_cert_verification),
      .Authentication = smtpAuthentication(read.text(r.auth_type_var, r.auth_type)),
  };
  // The client settings are wrapped into ConnSMTP only after every read has been attempted.
  return std::move(read).finish(ConnSMTP{std::move(client)});
}

PlainResult<ConnAWS> ConnectionFiller::fillAWSConn() const {
  const auto& r = record_;
  KeyReader read(store_);
  // Both keys may be stored encrypted; the region and the endpoint are plain text.
  ConnAWS aws{
      .Region = read.text(r.region_var, r.region),
      .AccessKeyID = read.credential(r.access_key_id_encrypted_var, r.access_key_id_encrypted,
                                     r.access_key_id_var, r.access_key_id),
      .SecretAccessKey =
          read.credential(r.secret_access_key_encrypted_var, r.secret_access_key_encrypted,
                          r.secret_access_key_var, r.secret_access_key),
      .Endpoint = read.text(r.endpoint_var, r.endpoint),
  };
  return std::move(read).finish(std::move(aws));
}

PlainResult<ConnSettings> FillConn(const ConnectionTable& table, const vars::VariableStore& store,
                                   std::string_view id, ConnType kind) {
  // ID "0" gives empty settings before any lookup, whatever kind is requested.
  if (id == kVariablesConnectionId) return ConnSettings();
  // A local copy, so the filler's reference to it stays valid for the whole switch.
  const ConnectionsConfig record = table.find(id);
  const ConnectionFiller filler(record, store);
  switch (kind) {
    // Even with a real ID, the vars kind returns empty settings; the record is looked up but not
    // read.
    case ConnType::vars:
      return ConnSettings();
    case ConnType::csv:
      return asSettings(filler.fillCSVConn());
    case ConnType::json:
      return asSettings(filler.fillJSONConn());
    case ConnType::xml:
      return asSettings(filler.fillXMLConn());
    case ConnType::xlsx:
      return asSettings(filler.fillXLSXConn());
    case ConnType::ragged_right:
    // Both line-oriented kinds share one filler; the record alone decides how its rows are split.
    case ConnType::fixed_width:
      return asSettings(filler.fillRAGFIXConn());
    case ConnType::markdown_table:
      return asSettings(filler.fillMDTBLConn());
    case ConnType::html_table:
      return asSettings(filler.fillHTMLTBLConn());
    case ConnType::ftp:
      return asSettings(filler.fillFTPConn());
    case ConnType::http:
      return asSettings(filler.fillHTTPConn());
    case ConnType::smtp:
      return asSettings(filler.fillSMTPConn());
    case ConnType::aws:
      return asSettings(filler.fillAWSConn());
    // Reached only by the eight database kinds, plus any value outside the listed enumerators.
    default:
      return asSettings(filler.fillDBConn(kind));
  }
}

PlainResult<ConnSettings> FillConn(std::string_view id, ConnType kind) {
  // Reads the process-wide table and store, which another thread may reload while this call runs.
  return FillConn(globalConnections(), vars::globalVariables(), id, kind);
}

}  // namespace korvel::connection
