/*
 * Tests FillConn, which looks up a connection record by ID in a ConnectionTable and turns it into
 * the settings alternative for the kind a job asks for. "_var" keys are resolved through a
 * VariableStore, and "_encrypted" keys are decrypted. The fixture seals one value and declares
 * typed variables for each test. fill loads a one-record table and calls FillConn, and fillAs also
 * unpacks the expected alternative. The cases cover precedence among plain, variable and encrypted
 * keys, defaults for empty values, passed-through errors, and which fields each kind takes.
 */
#include "connection/fill_conn.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace korvel::connection {
namespace {

using std::chrono::seconds;

class FillConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each sealValue result differs, so the sealed text is made once here and cases compare
    // against its plain text, "from-encrypted".
    encrypted_ = *sealValue("from-encrypted");
    // Each variable has a declared type, and each test picks one whose type fits or clashes with
    // the key that names it. For example, text_v under a port key gives the integer error. enc_v
    // holds a sealed value for encrypted "_var" keys, and empty_v resolves to nothing.
    const std::vector<vars::VarsConfig> declared = {
        {.Name = "host_v", .Type = "string", .Value = "db.example"},
        {.Name = "port_v", .Type = "int", .Value = "6543"},
        {.Name = "text_v", .Type = "string", .Value = "not a number"},
        {.Name = "flag_v", .Type = "bool", .Value = "true"},
        {.Name = "pw_v", .Type = "string", .Value = "from-variable"},
        {.Name = "empty_v", .Type = "string", .Value = ""},
        {.Name = "enc_v", .Type = "string", .Value = *sealValue("from-encrypted-variable")},
        {.Name = "delim_v", .Type = "string", .Value = ";"},
        {.Name = "doc_v", .Type = "string", .Value = "<rows/>"},
        {.Name = "headers_v",
         .Type = "map",
         .Value = R"({"X-Num": 5, "X-Bool": true, "X-Text": "t"})"},
    };
    // If the declarations fail to load, every later lookup would miss, so the test stops here.
    ASSERT_TRUE(store_.GetVars({}, declared, vars::VariableStore::Options{}).ok());
  }

  // FillConn on a table holding just `record` under ID "c".
  PlainResult<ConnSettings> fill(ConnectionsConfig record, ConnType kind) {
    // The ID is forced to "c", so a case's own ID never matters. load replaces the previous table,
    // so one call cannot leak into the next.
    record.id = "c";
    table_.load({record});
    return FillConn(table_, store_, "c", kind);
  }

  // Returns the one alternative of the settings variant that a case expects. On an error, or on
  // another alternative, it records a failure and returns a default Settings, so the caller's
  // comparison still runs.
  template <class Settings>
  Settings fillAs(const ConnectionsConfig& record, ConnType kind) {
    auto settings = fill(record, kind);
    EXPECT_TRUE(settings.ok()) << settings.error();
    if (!settings || !std::holds_alternative<Settings>(*settings)) {
      ADD_FAILURE() << "settings of another kind";
      return Settings{};
    }
    return std::get<Settings>(*settings);
  }

  vars::VariableStore store_;
  ConnectionTable table_;
  std::string encrypted_;
};

TEST_F(FillConnTest, VariablesConnectionAndKindHaveNoSettings) {
  // The record under "0" says csv, yet ID "0" resolves to the variables connection whatever the
  // table holds.
  table_.load({ConnectionsConfig{.id = "0", .type = "csv", .path = "x.csv"}});
  for (const ConnType kind : {ConnType::csv, ConnType::mysql, ConnType::vars}) {
    const auto settings = FillConn(table_, store_, "0", kind);
    ASSERT_TRUE(settings.ok());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*settings));
  }
  // The other way round: kind vars gives no settings even for an ordinary csv record.
  const auto vars = fill(ConnectionsConfig{.type = "csv", .path = "x.csv"}, ConnType::vars);
  ASSERT_TRUE(vars.ok());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*vars));
}

TEST_F(FillConnTest, UnknownIdBuildsFromAnEmptyRecord) {
  table_.load({});
  // A missing ID is not an error; the empty record still gets the CSV defaults of a comma
  // delimiter and a double-quote enclosure.
  const auto settings = FillConn(table_, store_, "missing", ConnType::csv);
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(std::get<ConnCSV>(*settings), (ConnCSV{.CSVDelimiter = ",", .CSVEnclosure = "\""}));
}

TEST_F(FillConnTest, CsvDefaultsApplyOnlyToEmptyValues) {
  // In the third case, delimiter_var names delim_v, whose ";" replaces the literal "x". Encoding
  // has no default and passes through, while the unset enclosure still defaults to a double quote.
  const struct {
    ConnectionsConfig record;
    ConnCSV expected;
  } cases[] = {
      {{.path = "in.csv"}, {.CSVDelimiter = ",", .CSVEnclosure = "\"", .CSVPath = "in.csv"}},
      {{.delimiter = ";", .enclosure = "'"}, {.CSVDelimiter = ";", .CSVEnclosure = "'"}},
      {{.encoding = "latin1", .delimiter = "x", .delimiter_var = "delim_v"},
       {.CSVDelimiter = ";", .CSVEnclosure = "\"", .CSVEncoding = "latin1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fillAs<ConnCSV>(c.record, ConnType::csv), c.expected);
}

TEST_F(FillConnTest, EncryptedCredentialTakesPrecedence) {
  // Each case lists the keys set and the password that wins: an encrypted key over its plain twin,
  // a variable over the literal, and an encrypted variable over the plain variable. In the last
  // case the literal password_encrypted is not used either, since the variable form takes its
  // place.
  const struct {
    ConnectionsConfig record;
    std::string password;
  } cases[] = {
      {{.password = "plain", .password_encrypted = encrypted_}, "from-encrypted"},
      {{.password = "plain"}, "plain"},
      {{.password = "plain", .password_var = "pw_v"}, "from-variable"},
      {{.password = "plain", .password_var = "pw_v", .password_encrypted_var = "enc_v"},
       "from-encrypted-variable"},
      // An encrypted twin that resolves to nothing leaves the plain key.
      {{.password = "plain", .password_encrypted = encrypted_, .password_encrypted_var = "empty_v"},
       "plain"},
  };
  // The same precedence holds for the FTP, database and XLSX password fields.
  for (const auto& c : cases) {
    EXPECT_EQ(fillAs<ConnFTP>(c.record, ConnType::ftp).FTPPassword, c.password);
    EXPECT_EQ(fillAs<ConnDB>(c.record, ConnType::pgsql).DBConfig.Password, c.password);
    EXPECT_EQ(fillAs<ConnXLSX>(c.record, ConnType::xlsx).XLSXPassword, c.password);
  }
}

TEST_F(FillConnTest, FailuresAreTheUnderlyingErrors) {
  // Decodes the sealed value, flips one bit of byte 3 and re-encodes it. The text is still valid
  // base64, so the failure comes from authentication.
  std::string damaged = *base64Decode(encrypted_);
  damaged[3] ^= 0x20;
  // "%%%" fails base64 at its first byte. The undeclared "nope" is reported as a type mismatch.
  // text_v is a string, so a port rejects it. path is resolved before encoding, so "first" is the
  // one reported.
  const struct {
    ConnectionsConfig record;
    ConnType kind;
    std::string error;
  } cases[] = {
      {{.password = "plain", .password_encrypted = base64Encode(damaged)},
       ConnType::mysql,
       "message authentication failed"},
      {{.username_encrypted = "%%%"}, ConnType::http, "illegal base64 data at input byte 0"},
      {{.password_encrypted_var = "nope"}, ConnType::smtp, "variable \"nope\" should be a string"},
      {{.port_var = "text_v"}, ConnType::ftp, "variable \"text_v\" should be an integer"},
      // The first key that fails is reported.
      {{.path_var = "first", .encoding_var = "second"},
       ConnType::json,
       "variable \"first\" should be a string"},
      {{.data_var = "no_doc"}, ConnType::xml, "variable \"no_doc\" should be a string"},
      {{.windows_auth_var = "nope"}, ConnType::mssql, "variable \"nope\" should be a boolean"},
  };
  // Errors come back word for word, with no kind or key added to the text.
  for (const auto& c : cases) {
    const auto settings = fill(c.record, c.kind);
    ASSERT_FALSE(settings.ok()) << connTypeName(c.kind);
    EXPECT_EQ(settings.error(), c.error);
  }
}

TEST_F(FillConnTest, JobKindWinsOverTheRecordType) {
  const ConnectionsConfig smtpRecord{.type = "smtp",
                                     .host = "mail.example",
                                     .port = 25,
                                     .username = "mailer",
                                     .password_encrypted = encrypted_,
                                     .connect_timeout = 7,
                                     .send_timeout = 9};
  // The record says smtp, but the job asks for ftp, so only the FTP fields are filled.
  // send_timeout is dropped, connect_timeout becomes seconds(7), and the password comes from the
  // encrypted key.
  EXPECT_EQ(fillAs<ConnFTP>(smtpRecord, ConnType::ftp), (ConnFTP{.FTPHost = "mail.example",
                                                                 .FTPUser = "mailer",
                                                                 .FTPPassword = "from-encrypted",
                                                                 .FTPConnectTimeout = seconds(7),
                                                                 .FTPPort = 25}));
}

TEST_F(FillConnTest, RowDelimiterWords) {
  // Only the exact upper-case words CR, LF and CRLF become control characters. Any other text,
  // including lower- or mixed-case spellings, is kept as written, and empty stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}, {"crlf", "crlf"},
      {"Lf", "Lf"}, {"|", "|"},   {"", ""},
  };
  for (const auto& [word, delimiter] : cases) {
    const ConnectionsConfig record{.path = "f.txt", .row_delimiter = word, .columns_len = {3, 5}};
    // Fixed-width and ragged-right both fill ConnRAGFIX in the same way.
    for (const ConnType kind : {ConnType::fixed_width, ConnType::ragged_right}) {
      EXPECT_EQ(fillAs<ConnRAGFIX>(record, kind), (ConnRAGFIX{.RagfixPath = "f.txt",
                                                              .RagfixRowDelimiter = delimiter,
                                                              .RagfixColumnsLen = {3, 5}}))
          << word;
    }
  }
}

TEST_F(FillConnTest, SmtpTimeOutsOfZeroMeanNoLimit) {
  // With no timeouts set, both timeouts are zero. The other checks pin the defaults of an almost
  // empty record: "localhost" as HELO name, no keep-alive, no encryption and plain authentication.
  const auto client = fillAs<ConnSMTP>({.host = "mail", .port = 587}, ConnType::smtp).SMTPClient;
  EXPECT_EQ(client.ConnectTimeout, seconds(0));
  EXPECT_EQ(client.SendTimeout, seconds(0));
  EXPECT_EQ(client.HeloName, "localhost");
  EXPECT_FALSE(client.KeepAlive);
  EXPECT_EQ(client.Encryption, SMTPEncryption::kNone);
  EXPECT_EQ(client.Authentication, SMTPAuth::kPlain);

  // send_timeout_var names the int variable port_v, so its 6543 becomes 6543 seconds.
  const auto timed =
      fillAs<ConnSMTP>({.connect_timeout = 3, .send_timeout_var = "port_v"}, ConnType::smtp)
          .SMTPClient;
  EXPECT_EQ(timed.ConnectTimeout, seconds(3));
  EXPECT_EQ(timed.SendTimeout, seconds(6543));
}

TEST_F(FillConnTest, SmtpEncryptionAndAuthenticationNames) {
  // "ssl" and "tls" both select TLS. Matching is case-sensitive, so "TLS" falls back to none, as
  // does the empty name.
  const std::pair<std::string, SMTPEncryption> encryptions[] = {
      {"ssl", SMTPEncryption::kTLS},           {"tls", SMTPEncryption::kTLS},
      {"starttls", SMTPEncryption::kStartTLS}, {"none", SMTPEncryption::kNone},
      {"TLS", SMTPEncryption::kNone},          {"", SMTPEncryption::kNone},
  };
  for (const auto& [name, encryption] : encryptions) {
    EXPECT_EQ(fillAs<ConnSMTP>({.encryption_type = name}, ConnType::smtp).SMTPClient.Encryption,
              encryption)
        << name;
  }
  // An unknown name such as "digest", and the empty name, both fall back to plain.
  const std::pair<std::string, SMTPAuth> auths[] = {
      {"plain", SMTPAuth::kPlain}, {"login", SMTPAuth::kLogin},  {"cram-md5", SMTPAuth::kCramMD5},
      {"none", SMTPAuth::kNone},   {"digest", SMTPAuth::kPlain}, {"", SMTPAuth::kPlain},
  };
  for (const auto& [name, auth] : auths) {
    EXPECT_EQ(fillAs<ConnSMTP>({.auth_type = name}, ConnType::smtp).SMTPClient.Authentication, auth)
        << name;
  }
  // username_var reads the string pw_v, and skip_cert_verification_var reads the bool flag_v.
  const auto client =
      fillAs<ConnSMTP>({.username_var = "pw_v", .skip_cert_verification_var = "flag_v"},
                       ConnType::smtp)
          .SMTPClient;
  EXPECT_TRUE(client.SkipCertVerification);
  EXPECT_EQ(client.Username, "from-variable");
}

TEST_F(FillConnTest, HttpHeadersFromTheRecordOrAMapVariable) {
  const ConnectionsConfig record{.username = "u",
                                 .password = "p",
                                 .url = "http://peer/api",
                                 .timeout = 30,
                                 .headers = {{"Accept", "text/plain"}},
                                 .auth_type = "basic"};
  EXPECT_EQ(fillAs<ConnHTTP>(record, ConnType::http),
            (ConnHTTP{.HTTPURL = "http://peer/api",
                      .HTTPTimeout = seconds(30),
                      .HTTPUser = "u",
                      .HTTPPassword = "p",
                      .HTTPAuthType = "basic",
                      .HTTPHeaders = {{"Accept", "text/plain"}}}));

  // Map values are turned into text, so the number 5 becomes "5" and true becomes "true". The map
  // replaces the literal headers, so Accept is gone.
  ConnectionsConfig fromMap = record;
  fromMap.headers_var = "headers_v";
  EXPECT_EQ(
      fillAs<ConnHTTP>(fromMap, ConnType::http).HTTPHeaders,
      (std::map<std::string, std::string>{{"X-Bool", "true"}, {"X-Num", "5"}, {"X-Text", "t"}}));

  // A variable that is no map gives no headers.
  ConnectionsConfig fromText = record;
  fromText.headers_var = "pw_v";
  // The record's own Accept header is not kept either.
  EXPECT_TRUE(fillAs<ConnHTTP>(fromText, ConnType::http).HTTPHeaders.empty());
}

TEST_F(FillConnTest, DocumentKindsAndTheirDefaults) {
  // For XML, an empty encoding defaults to "UTF-8". data_var puts the text of doc_v into XMLData.
  EXPECT_EQ(
      fillAs<ConnXML>({.path = "in.xml", .row_name = "row", .root_name = "rows"}, ConnType::xml),
      (ConnXML{.XMLPath = "in.xml",
               .XMLRowName = "row",
               .XMLRootName = "rows",
               .XMLEncoding = "UTF-8"}));
  EXPECT_EQ(fillAs<ConnXML>({.encoding = "ISO-8859-1", .data_var = "doc_v"}, ConnType::xml),
            (ConnXML{.XMLEncoding = "ISO-8859-1", .XMLData = "<rows/>"}));
  EXPECT_EQ(fillAs<ConnJSON>({.path = "in.json", .array_key = "items", .data_var = "doc_v"},
                             ConnType::json),
            (ConnJSON{.JSONPath = "in.json", .JSONArrayKey = "items", .JSONData = "<rows/>"}));
  // path_var reads the string pw_v, so the path becomes "from-variable" while the literal workbook
  // password stays.
  EXPECT_EQ(fillAs<ConnXLSX>({.path_var = "pw_v", .password = "book", .sheet_name = "S1"},
                             ConnType::xlsx),
            (ConnXLSX{.XLSXPath = "from-variable", .XLSXSheetName = "S1", .XLSXPassword = "book"}));
  EXPECT_EQ(fillAs<ConnMDTABLE>({.path = "t.md", .encoding = "utf-8"}, ConnType::markdown_table),
            (ConnMDTABLE{.MDtblPath = "t.md", .MDtblEncoding = "utf-8"}));
  EXPECT_EQ(fillAs<ConnHTMLTABLE>({.path = "t.html", .encoding = "utf-8"}, ConnType::html_table),
            (ConnHTMLTABLE{.HTMLtblPath = "t.html", .HTMLtblEncoding = "utf-8"}));
}

TEST_F(FillConnTest, AwsKeysMayBeEncrypted) {
  // The encrypted secret key wins over the plain one, and endpoint_var wins over a literal
  // endpoint.
  EXPECT_EQ(
      fillAs<ConnAWS>({.region = "eu-west-1",
                       .access_key_id = "AKIA",
                       .secret_access_key = "plain",
                       .secret_access_key_encrypted = encrypted_},
                      ConnType::aws),
      (ConnAWS{.Region = "eu-west-1", .AccessKeyID = "AKIA", .SecretAccessKey = "from-encrypted"}));
  EXPECT_EQ(fillAs<ConnAWS>({.endpoint = "http://127.0.0.1:18100"}, ConnType::aws).Endpoint,
            "http://127.0.0.1:18100");
  EXPECT_EQ(fillAs<ConnAWS>({.endpoint = "plain", .endpoint_var = "pw_v"}, ConnType::aws).Endpoint,
            "from-variable");
}

TEST_F(FillConnTest, FtpAsksForTlsWithAnyTlsWord) {
  // For FTP, any of the three TLS words turns on explicit TLS, whereas SMTP keeps "starttls" as a
  // mode of its own.
  for (const char* word : {"tls", "ssl", "starttls"}) {
    const auto ftp = fillAs<ConnFTP>({.encryption_type = word, .skip_cert_verification_var = "flag_v"},
                                     ConnType::ftp);
    EXPECT_TRUE(ftp.FTPExplicitTLS) << word;
    EXPECT_TRUE(ftp.FTPSkipCertVerification) << word;
  }
  // The match is case-sensitive, so "TLS" does not count.
  for (const char* word : {"", "none", "TLS"}) {
    EXPECT_FALSE(fillAs<ConnFTP>({.encryption_type = word}, ConnType::ftp).FTPExplicitTLS) << word;
  }
}

TEST_F(FillConnTest, DatabaseConfigHoldsTheFieldsOfItsKind) {
  // One record carries every database field, with host and port taken from variables (db.example
  // and 6543). Each kind takes the shared server fields plus its own extras.
  const ConnectionsConfig record{.encoding = "WIN1252",
                                 .host_var = "host_v",
                                 .port_var = "port_v",
                                 .username = "user",
                                 .password = "secret",
                                 .windows_auth = true,
                                 .database = "sales",
                                 .journal_mode = "WAL",
                                 .servicename = "ORCL",
                                 .schema = "APP"};
  const Config server{.Host = "db.example", .Username = "user", .Password = "secret", .Port = 6543};
  // Copies the shared server config, sets the kind and applies the per-kind change.
  const auto with = [&](ConnType kind, auto change) {
    Config expected = server;
    expected.Type = kind;
    change(expected);
    return expected;
  };
  const auto database = [](Config& c) { c.Database = "sales"; };
  // Oracle takes ServiceName instead of Database, and SAP HANA takes Schema without Database.
  // SQLite takes only Database and JournalMode, with no server fields. Encoding, WindowsAuth and
  // Schema appear only for the kinds that set them here.
  const struct {
    ConnType kind;
    Config expected;
  } cases[] = {
      {ConnType::mysql, with(ConnType::mysql, database)},
      {ConnType::pgsql, with(ConnType::pgsql, database)},
      {ConnType::mssql, with(ConnType::mssql,
                             [&](Config& c) {
                               database(c);
                               c.WindowsAuth = true;
                             })},
      {ConnType::firebird, with(ConnType::firebird,
                                [&](Config& c) {
                                  database(c);
                                  c.Encoding = "WIN1252";
                                })},
      {ConnType::ibm_db2, with(ConnType::ibm_db2,
                               [&](Config& c) {
                                 database(c);
                                 c.Schema = "APP";
                               })},
      {ConnType::oracle, with(ConnType::oracle, [](Config& c) { c.ServiceName = "ORCL"; })},
      {ConnType::sap_hdb, with(ConnType::sap_hdb, [](Config& c) { c.Schema = "APP"; })},
      {ConnType::sqlite3,
       Config{.Type = ConnType::sqlite3, .Database = "sales", .JournalMode = "WAL"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fillAs<ConnDB>(record, c.kind).DBConfig, c.expected) << connTypeName(c.kind);
  }
}

}  // namespace
}  // namespace korvel::connection
