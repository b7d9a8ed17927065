#pragma once

// The settings records FillConn builds from a connection record: everything
// a reader, writer or task needs, with `_var` twins resolved and encrypted
// credentials in plain text.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "connection/conn_type.h"

namespace korvel::connection {

// The settings of one database connection, handed as a plain value to the
// database layer, which reads the fields its kind uses.
struct Config {
  ConnType Type = ConnType::mysql;
  bool IsQueryJob = false;  // set by the query job on its own copy
  std::string Host;
  std::string Database;  // for sqlite3 the database file
  std::string ServiceName;
  std::string Schema;
  std::string Username;
  std::string Password;
  std::int64_t Port = 0;  // 0: the kind's default port
  bool WindowsAuth = false;
  std::string Encoding;  // firebird's client character set
  std::string JournalMode;

  friend bool operator==(const Config&, const Config&) = default;
};

struct ConnDB {
  Config DBConfig;
  friend bool operator==(const ConnDB&, const ConnDB&) = default;
};

struct ConnCSV {
  std::string CSVDelimiter;
  std::string CSVEnclosure;
  std::string CSVPath;
  std::string CSVEncoding;
  friend bool operator==(const ConnCSV&, const ConnCSV&) = default;
};

struct ConnJSON {
  std::string JSONPath;
  std::string JSONArrayKey;
  std::string JSONEncoding;
  std::string JSONData;  // the document itself when `data_var` names one
  friend bool operator==(const ConnJSON&, const ConnJSON&) = default;
};

struct ConnXML {
  std::string XMLPath;
  std::string XMLRowName;
  std::string XMLRootName;
  std::string XMLEncoding;
  std::string XMLData;
  friend bool operator==(const ConnXML&, const ConnXML&) = default;
};

struct ConnXLSX {
  std::string XLSXPath;
  std::string XLSXSheetName;
  std::string XLSXPassword;
  friend bool operator==(const ConnXLSX&, const ConnXLSX&) = default;
};

// Ragged-right and fixed-width files.
struct ConnRAGFIX {
  std::string RagfixPath;
  std::string RagfixRowDelimiter;
  std::vector<std::int64_t> RagfixColumnsLen;
  std::string RagfixEncoding;
  friend bool operator==(const ConnRAGFIX&, const ConnRAGFIX&) = default;
};

struct ConnMDTABLE {
  std::string MDtblPath;
  std::string MDtblEncoding;
  friend bool operator==(const ConnMDTABLE&, const ConnMDTABLE&) = default;
};

struct ConnHTMLTABLE {
  std::string HTMLtblPath;
  std::string HTMLtblEncoding;
  friend bool operator==(const ConnHTMLTABLE&, const ConnHTMLTABLE&) = default;
};

struct ConnFTP {
  std::string FTPHost;
  std::string FTPUser;
  std::string FTPPassword;
  std::chrono::seconds FTPConnectTimeout{0};
  std::int64_t FTPPort = 0;
  bool FTPExplicitTLS = false;  // AUTH TLS on the control connection, data protected too
  bool FTPSkipCertVerification = false;
  friend bool operator==(const ConnFTP&, const ConnFTP&) = default;
};

struct ConnHTTP {
  std::string HTTPURL;
  std::chrono::seconds HTTPTimeout{0};  // 0: no limit
  std::string HTTPUser;
  std::string HTTPPassword;
  std::string HTTPAuthType;
  std::map<std::string, std::string> HTTPHeaders;
  friend bool operator==(const ConnHTTP&, const ConnHTTP&) = default;
};

enum class SMTPEncryption {
  kNone,      // plain connection
  kTLS,       // TLS from the start ("ssl" or "tls")
  kStartTLS,  // plain, upgraded when the server offers STARTTLS
};

enum class SMTPAuth { kPlain, kLogin, kCramMD5, kNone };

// The SMTP client's settings. A time-out of zero means no time limit.
struct SMTPClientSettings {
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;
  std::chrono::seconds ConnectTimeout{10};
  std::chrono::seconds SendTimeout{10};
  SMTPEncryption Encryption = SMTPEncryption::kNone;
  bool SkipCertVerification = false;
  SMTPAuth Authentication = SMTPAuth::kPlain;  // tried only when the server offers it
  std::string HeloName = "localhost";
  bool KeepAlive = false;
  friend bool operator==(const SMTPClientSettings&, const SMTPClientSettings&) = default;
};

struct ConnSMTP {
  SMTPClientSettings SMTPClient;
  friend bool operator==(const ConnSMTP&, const ConnSMTP&) = default;
};

struct ConnAWS {
  std::string Region;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string Endpoint;  // scheme, host and port of an S3-compatible store; empty: Amazon's
  friend bool operator==(const ConnAWS&, const ConnAWS&) = default;
};

// What FillConn returns: nothing for the variables connection, else the
// record of the kind asked for.
using ConnSettings =
    std::variant<std::monostate, ConnDB, ConnCSV, ConnJSON, ConnXML, ConnXLSX, ConnRAGFIX,
                 ConnMDTABLE, ConnHTMLTABLE, ConnFTP, ConnHTTP, ConnSMTP, ConnAWS>;

}  // namespace korvel::connection
