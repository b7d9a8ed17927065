// The bulk-copy sender's wire forms, against byte sequences worked out by
// hand from the TDS definitions of each type.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "db_test_support.h"

#include "db/mssql/mssql_bulk_load.h"
#include "db/mssql/tds_browser.h"
#include "db/mssql/tds_bytes.h"
#include "db/mssql/tds_login.h"
#include "db/mssql/tds_tokens.h"
#include "db/mssql/tds_values.h"

namespace korvel::db::mssql::tds {
namespace {

using testsupport::utcAt;

// Latin1_General_CI_AS: locale 0409, code page 1252.
constexpr std::array<std::uint8_t, 5> kLatin1{0x09, 0x04, 0xD0, 0x00, 0x00};

// Builds a bulk-copy column named c with the Latin1 collation, so the error texts read column c
// and varchar uses code page 1252. size is in bytes: unicodeText 20 is nvarchar(10), and 4 holds 2
// UTF-16 units.
BulkColumn column(TypeKind kind, std::uint32_t size, std::uint8_t precision = 0,
                  std::uint8_t scale = 0) {
  ColumnInfo info;
  info.name = "c";
  info.type.kind = kind;
  info.type.size = size;
  info.type.precision = precision;
  info.type.scale = scale;
  info.type.collation = kLatin1;
  return bulkColumn(info);
}

// Each int is narrowed to char, so bytes from 0x80 to 0xFF can be written as plain numbers.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (const int b : list) out += static_cast<char>(b);
  return out;
}

// Appends into an empty string so the result holds only this value's encoding, and passes any
// error through unchanged.
PlainResult<std::string> encoded(const BulkColumn& c, const Value& value) {
  std::string out;
  if (auto appended = appendValue(out, c, value); !appended) return Unexpected(appended.error());
  return out;
}

TEST(TdsValues, ValuesTakeTheirColumnsWireForm) {
  // The UTC clock is 05:08:09.1234567 in a +2 h zone. datetime2 and date take the zone's own
  // clock, while datetimeoffset takes UTC plus 120 minutes.
  const DateTime inParis{utcAt(2024, 5, 6, 5, 8, 9, 123456700).instant, Zone::fixed("", 7200)};
  const struct {
    std::string_view what;
    BulkColumn column;
    Value value;
    std::string wire;
  } cases[] = {
      // Length, sign (0 negative), then the units of 10^-scale, least significant byte first.
      {"decimal(18,4)", column(TypeKind::decimal, 9, 18, 4), Value(Decimal{"-12.3456"}),
       bytes({9, 0, 0x40, 0xE2, 0x01, 0, 0, 0, 0, 0})},
      {"decimal(38,10)", column(TypeKind::decimal, 17, 38, 10),
       Value(Decimal{"1234567890123456789012345678.0123456789"}),
       bytes({17, 1, 0x15, 0x45, 0x67, 0xCC, 0x4E, 0x90, 0x49, 0xC4, 0x13, 0x33, 0x02, 0xF0, 0xF6,
              0xB0, 0x49, 0x09})},
      {"decimal(5,2) rounded half up", column(TypeKind::decimal, 5, 5, 2), Value(Decimal{"-0.005"}),
       bytes({5, 0, 1, 0, 0, 0})},
      {"decimal(5,2) from an exponent", column(TypeKind::decimal, 5, 5, 2), Value(1.5e2),
       bytes({5, 1, 0x98, 0x3A, 0, 0})},
      // Time in units of the scale (5 bytes at 7), then days since 0001-01-01 (3 bytes).
      {"datetime2(7)", column(TypeKind::dateTime2, 0, 0, 7), Value(inParis),
       bytes({8, 0x07, 0x29, 0xE9, 0xCF, 0x3B, 0xC3, 0x46, 0x0B})},
      // The same in UTC, then the offset in minutes.
      {"datetimeoffset(7)", column(TypeKind::dateTimeOffset, 0, 0, 7), Value(inParis),
       bytes({10, 0x07, 0x59, 0x60, 0x0C, 0x2B, 0xC3, 0x46, 0x0B, 120, 0})},
      {"datetime2(3), 4 bytes of milliseconds", column(TypeKind::dateTime2, 0, 0, 3),
       Value(inParis), bytes({7, 0x23, 0xFC, 0x87, 0x01, 0xC3, 0x46, 0x0B})},
      {"date", column(TypeKind::date, 3), Value(inParis), bytes({3, 0xC3, 0x46, 0x0B})},
      // Days since 1900-01-01, then 1/300 s: .998 is the 299th.
      {"datetime", column(TypeKind::dateTime, 8), Value(utcAt(2024, 2, 29, 23, 59, 59, 998'000'000)),
       bytes({8, 0x25, 0xB1, 0, 0, 0xFF, 0x81, 0x8B, 0x01})},
      {"datetime before 1900", column(TypeKind::dateTime, 8), Value(utcAt(1753, 1, 1, 0, 0, 0)),
       bytes({8, 0x46, 0x2E, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"datetime carried into the next day", column(TypeKind::dateTime, 8),
       Value(utcAt(1900, 1, 1, 23, 59, 59, 999'000'000)), bytes({8, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"smalldatetime", column(TypeKind::dateTime, 4), Value(utcAt(1900, 1, 2, 0, 1, 30)),
       bytes({4, 1, 0, 2, 0})},
      // The first three groups least significant byte first.
      {"uniqueidentifier", column(TypeKind::guid, 16),
       Value(std::string("6F9619FF-8B86-D011-B42D-00C04FD430C8")),
       bytes({16, 0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0, 0xB4, 0x2D, 0x00, 0xC0, 0x4F,
              0xD4, 0x30, 0xC8})},
      // (MAX): total length, chunks, a chunk of 0 to end.
      {"nvarchar(max)", column(TypeKind::unicodeText, kMaxSize), Value(std::string("ab")),
       bytes({4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0})},
      {"empty nvarchar(max)", column(TypeKind::unicodeText, kMaxSize), Value(std::string()),
       bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"NULL nvarchar(max)", column(TypeKind::unicodeText, kMaxSize), Value(),
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"empty nvarchar(10)", column(TypeKind::unicodeText, 20), Value(std::string()), bytes({0, 0})},
      {"NULL nvarchar(10)", column(TypeKind::unicodeText, 20), Value(), bytes({0xFF, 0xFF})},
      {"varchar in code page 1252", column(TypeKind::byteText, 10),
       Value(std::string("\xC3\xA4\xE2\x82\xAC")), bytes({2, 0, 0xE4, 0x80})},
      {"varbinary from hex", column(TypeKind::binary, 10), Value(std::string("0x00ff")),
       bytes({2, 0, 0x00, 0xFF})},
      // Other values in text columns: floats never in exponent form, bytes as hexadecimal.
      {"varchar from a float", column(TypeKind::byteText, 40), Value(1e16),
       bytes({17, 0, '1', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
              '0'})},
      {"varchar from bytes", column(TypeKind::byteText, 10), Value(Bytes{std::string("\x0a\xff")}),
       bytes({4, 0, '0', 'a', 'f', 'f'})},
      {"tinyint", column(TypeKind::integer, 1), Value(std::int64_t{255}), bytes({1, 0xFF})},
      {"smallint", column(TypeKind::integer, 2), Value(std::int64_t{-2}), bytes({2, 0xFE, 0xFF})},
      {"bigint from its digits", column(TypeKind::integer, 8), Value(BigInt{"-9223372036854775808"}),
       bytes({8, 0, 0, 0, 0, 0, 0, 0, 0x80})},
      {"int from a whole decimal", column(TypeKind::integer, 4), Value(Decimal{"7.000"}),
       bytes({4, 7, 0, 0, 0})},
      {"bit", column(TypeKind::bit, 1), Value(true), bytes({1, 1})},
      {"real", column(TypeKind::floating, 4), Value(1.5), bytes({4, 0, 0, 0xC0, 0x3F})},
      {"NULL int", column(TypeKind::integer, 4), Value(), bytes({0})},
  };
  // ASSERT on the encoding result stops at the first case that fails, naming it by what.
  for (const auto& c : cases) {
    const auto wire = encoded(c.column, c.value);
    ASSERT_TRUE(wire.ok()) << c.what << ": " << wire.error();
    EXPECT_EQ(*wire, c.wire) << c.what;
  }
}

// Every refusal must start with mssql: (rfind at position 0 checks the prefix) and contain the
// expected text. 999.995 rounds half up to 1000.00, which no longer fits decimal(5,2). 1e39 is
// above the largest float. datetime starts in 1753, and smalldatetime ends before 2079-06-07. At
// scale 0, 23:59:59.6 on 9999-12-31 rounds past the last second.
TEST(TdsValues, ValuesOutOfRangeAreRefusedNeverCut) {
  const struct {
    BulkColumn column;
    Value value;
    std::string_view error;
  } cases[] = {
      {column(TypeKind::integer, 1), Value(std::int64_t{256}), "value 256 is out of range for column c (tinyint)"},
      {column(TypeKind::integer, 4), Value(2.5), "2.5 is not a whole number"},
      {column(TypeKind::integer, 4), Value(Decimal{"2.50"}), "2.50 is not a whole number in range"},
      {column(TypeKind::integer, 8), Value(BigInt{"9223372036854775808"}), "not a whole number in range"},
      {column(TypeKind::decimal, 5, 5, 2), Value(Decimal{"1000"}), "1000 is not a number in range for column c (decimal(5,2))"},
      {column(TypeKind::decimal, 5, 5, 2), Value(Decimal{"999.995"}), "not a number in range"},
      {column(TypeKind::floating, 4), Value(1e39), "out of range for column c (real)"},
      {column(TypeKind::dateTime, 8), Value(utcAt(1752, 12, 31, 0, 0, 0)), "out of range for column c (datetime)"},
      {column(TypeKind::dateTime, 4), Value(utcAt(2079, 6, 7, 0, 0, 0)), "out of range for column c (smalldatetime)"},
      {column(TypeKind::dateTime2, 0, 0, 0), Value(utcAt(9999, 12, 31, 23, 59, 59, 600'000'000)), "out of range"},
      {column(TypeKind::unicodeText, 4), Value(std::string("abc")), "a text of 3 UTF-16 units is longer than the column's 2"},
      {column(TypeKind::byteText, 10), Value(std::string("\xF0\x9F\x98\x80")),
       "cannot write the character U+1F600 into the VARCHAR column c (code page 1252)"},
      {column(TypeKind::binary, 1), Value(Bytes{"ab"}), "a value of 2 bytes is longer than the column's 1"},
      {column(TypeKind::guid, 16), Value(std::string("6F9619FF-8B86-D011-B42D-00C04FD430C")), "is not a GUID"},
      {column(TypeKind::money, 8), Value(Decimal{"1"}), "fast load does not send this type"},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    const auto appended = appendValue(out, c.column, c.value);
    ASSERT_FALSE(appended.ok()) << c.error;
    EXPECT_NE(appended.error().find(c.error), std::string::npos) << appended.error();
    EXPECT_EQ(appended.error().rfind("mssql: ", 0), 0u) << appended.error();
  }
}

// The code page follows the collation's locale, or its sort order when that is set. A _UTF8
// collation gives 65001.
TEST(TdsValues, VarcharCodePagesComeFromTheCollation) {
  // SQL_Latin1_General_CP1_CI_AS names its code page by sort order 52.
  EXPECT_EQ(CodePage::ofCollation({0x09, 0x04, 0xD0, 0x00, 52}).number(), 1252);
  EXPECT_EQ(CodePage::ofCollation({0x19, 0x04, 0xD0, 0x00, 0}).number(), 1251);  // Cyrillic_General
  EXPECT_EQ(CodePage::ofCollation({0x09, 0x04, 0xD0, 0x04, 0}).number(), 65001);  // a _UTF8 collation
  // Japanese takes a multi-byte code page the encoding module lacks: ASCII only.
  const CodePage japanese = CodePage::ofCollation({0x11, 0x04, 0xD0, 0x00, 0});
  // Number 0 stands for the ASCII-only fallback: plain ASCII is appended, and any other character
  // is refused with the column's name.
  EXPECT_EQ(japanese.number(), 0);
  std::string out;
  EXPECT_TRUE(japanese.append(out, "abc", "c").ok());
  const auto refused = japanese.append(out, "\xE3\x81\x82", "c");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("writes only ASCII texts into the VARCHAR column c"),
            std::string::npos);
}

TEST(TdsLogin, PasswordsAreObfuscatedAsLogin7CarriesThem) {
  // "a" is 61 00 in UTF-16; nibbles swapped 16 00; XOR A5: B3 A5.
  EXPECT_EQ(obfuscatedPassword("a"), bytes({0xB3, 0xA5}));
  const std::string login = login7Message({.user = "u", .password = "secret pw", .database = "d"});
  EXPECT_EQ(login.find("secret"), std::string::npos);
  EXPECT_EQ(login.find(std::string("s\0e\0c", 5)), std::string::npos);
  EXPECT_EQ(login.substr(4, 4), bytes({0x04, 0, 0, 0x74})) << "TDS 7.4";
  // The first two bytes, read least significant first, must equal the whole message's length.
  EXPECT_EQ(static_cast<unsigned char>(login[0]) | static_cast<unsigned char>(login[1]) << 8,
            static_cast<int>(login.size()));
}

TEST(TdsLogin, PreloginOffersEncryptionAndReadsTheServersChoice) {
  // The client's own offer must read back through the same parser as a server answer.
  const std::string mine = preloginMessage(Encryption::off);
  EXPECT_EQ(preloginEncryption(mine).value(), Encryption::off);
  // VERSION at 11 (6 bytes), ENCRYPTION at 17 (1 byte): REQ.
  const std::string answer = bytes({0, 0, 11, 0, 6, 1, 0, 17, 0, 1, 0xFF, 15, 0, 7, 0xD0, 0, 0, 3});
  EXPECT_EQ(preloginEncryption(answer).value(), Encryption::required);
  // A list that ends at once, with no ENCRYPTION entry, is refused.
  EXPECT_FALSE(preloginEncryption(bytes({0xFF})).ok());
}

// One reply carries three tokens. The transaction comes from ENVCHANGE, and the ERROR token makes
// failed() true and gives its message after the mssql: prefix. The last token supplies the row
// count 42. A token cut short and an unknown token byte are both errors.
TEST(TdsTokens, RepliesGiveErrorsCountsAndTransactions) {
  std::string reply;
  // ENVCHANGE: begin transaction, new descriptor 8 bytes, old none.
  reply += bytes({0xE3, 11, 0, 8, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0});
  // ERROR 50000, state 1, class 16, "no", server "s", procedure "", line 1.
  const std::string error = bytes({0x50, 0xC3, 0, 0, 1, 16, 2, 0, 'n', 0, 'o', 0, 1, 's', 0, 0,
                                   1, 0, 0, 0});
  reply += bytes({0xAA, static_cast<int>(error.size()), 0}) + error;
  reply += bytes({0xFD, 0x12, 0, 0xC1, 0, 42, 0, 0, 0, 0, 0, 0, 0});
  const auto read = readReply(reply);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->transaction, 7u);
  EXPECT_EQ(read->rowCount, 42);
  EXPECT_TRUE(read->failed());
  EXPECT_EQ(read->errorText(), "mssql: no");
  EXPECT_FALSE(readReply(bytes({0xFD, 0})).ok()) << "cut short";
  EXPECT_FALSE(readReply(bytes({0x42})).ok()) << "a token it cannot read";
}

// Set options are joined with commas in a fixed order. Batch sizes of zero or below are left out,
// so no options give an empty string and no WITH clause.
TEST(TdsBulk, EveryOptionGoesIntoOneWithClause) {
  EXPECT_EQ(bulkHints({}), "");
  EXPECT_EQ(bulkHints({.checkConstraints = true, .fireTriggers = true, .keepNulls = true,
                       .tableLock = true, .kilobytesPerBatch = 512, .rowsPerBatch = 5000}),
            "CHECK_CONSTRAINTS, FIRE_TRIGGERS, KEEP_NULLS, TABLOCK, KILOBYTES_PER_BATCH = 512, "
            "ROWS_PER_BATCH = 5000");
  EXPECT_EQ(bulkHints({.kilobytesPerBatch = 0, .rowsPerBatch = -1}), "");
}

// A leading byte, then the text length in two bytes with the least significant first, then the
// text.
std::string browserAnswer(std::string_view text) {
  std::string out = bytes({0x05, static_cast<int>(text.size() & 0xFF), static_cast<int>(text.size() >> 8)});
  return out + std::string(text);
}

// Entries end at ;; and the instance name matches in any case. The port is taken from the matching
// entry's own tcp field, not the first one in the answer. An entry with no tcp field, or an answer
// shorter than its header, is an error.
TEST(TdsBrowser, TheInstancesTcpPortComesFromItsOwnEntry) {
  const std::string two = browserAnswer(
      "ServerName;H;InstanceName;OTHER;IsClustered;No;Version;15.0;tcp;1500;;"
      "ServerName;H;InstanceName;Sales;IsClustered;No;Version;15.0;np;\\\\H\\pipe;tcp;49172;;");
  EXPECT_EQ(portInAnswer(two, "SALES").value(), 49172);
  EXPECT_EQ(portInAnswer(two, "other").value(), 1500);
  const auto none = portInAnswer(two, "missing");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "mssql: the SQL Server Browser names no TCP port for the instance missing");
  EXPECT_FALSE(portInAnswer(browserAnswer("ServerName;H;InstanceName;X;np;p;;"), "X").ok());
  EXPECT_FALSE(portInAnswer("\x05", "X").ok());
}

// A browser on a loopback port of its own that answers one request.
class FakeBrowser {
 public:
  // Binds a UDP socket to loopback with port 0, so the system picks a free port, which getsockname
  // then reads. The thread waits for one datagram, keeps it and sends the answer back to its
  // sender.
  explicit FakeBrowser(std::string answer) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    const timeval patience{5, 0};  // a request that never comes ends the test, not hangs it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    thread_ = std::thread([this, answer = std::move(answer)] {
      char request[512];
      sockaddr_in from{};
      socklen_t fromSize = sizeof from;
      const ssize_t got = ::recvfrom(fd_, request, sizeof request, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (got > 0) {
        request_.assign(request, static_cast<std::size_t>(got));
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
      }
    });
  }
  // Joins before closing, so the thread never reads from a closed descriptor.
  ~FakeBrowser() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // The request it answered, once it has answered.
  std::string takeRequest() {
    thread_.join();
    return request_;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(TdsBrowser, TheBrowserIsAskedForTheNamedInstance) {
  // The answer names port 49172 for SALES. instancePort must ask this browser on its own port and
  // return that number.
  FakeBrowser browser(browserAnswer("ServerName;H;InstanceName;SALES;tcp;49172;;"));
  const auto port = instancePort("127.0.0.1", "SALES", browser.port());
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, 49172);
  // The request is one leading byte, the instance name and a terminating NUL: 7 bytes for SALES.
  EXPECT_EQ(browser.takeRequest(), std::string("\x04SALES\0", 7));
}

// Against the TDS peer: a fast load to a named instance reaches the port
// the browser names.
TEST(TdsBrowser, AFastLoadFindsANamedInstanceThroughTheBrowser) {
  // The fake browser names the TDS peer's port, KORVEL_TDS_PORT or 51433. The table error can only
  // come back after the login succeeded on the port the browser gave.
  if (std::getenv("KORVEL_TEST_MSSQL") == nullptr) GTEST_SKIP() << "KORVEL_TEST_MSSQL not set";
  const char* peerPort = std::getenv("KORVEL_TDS_PORT");
  FakeBrowser browser(browserAnswer(fmt::format("ServerName;H;InstanceName;KORVEL;tcp;{};;",
                                                peerPort != nullptr ? peerPort : "51433")));
  const LoginSettings login{.host = "127.0.0.1", .instance = "KORVEL",
                            .browserPort = browser.port(), .user = "korvel",
                            .password = "k0rvel pw", .database = "korvel"};
  const std::string columns[] = {"x"};
  // The peer answers: the table is unknown, but the login went through.
  const auto load = openBulkLoad(login, "no_such_table", columns, {});
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error(), "mssql: Invalid object name 'no_such_table'.");
  EXPECT_EQ(browser.takeRequest(), std::string("\x04KORVEL\0", 8));
}

// Against the TDS peer's TLS ports (the two after KORVEL_TDS_PORT): the
// fast load's own session, apart from FreeTDS's.
TEST(TdsTls, TheBulkSessionVerifiesTheCertificateAndEncryptsAsTheServerSays) {
  // The certificate path is KORVEL_TDS_DIR, or else TMPDIR (or /tmp) plus /korvel-tds, followed by
  // /tls/cert.pem.
  if (std::getenv("KORVEL_TEST_MSSQL") == nullptr) GTEST_SKIP() << "KORVEL_TEST_MSSQL not set";
  const char* plain = std::getenv("KORVEL_TDS_PORT");
  const int port = plain != nullptr ? std::atoi(plain) : 51433;
  const char* dir = std::getenv("KORVEL_TDS_DIR");
  const char* tmp = std::getenv("TMPDIR");
  const std::string cert = (dir != nullptr ? std::string(dir)
                                           : std::string(tmp != nullptr ? tmp : "/tmp") + "/korvel-tds") +
                           "/tls/cert.pem";
  // Puts SSL_CERT_FILE back however the test ends.
  struct Restore {
    std::optional<std::string> kept;
    // Runs when the test returns, including through a failed ASSERT, and puts back or removes
    // SSL_CERT_FILE as it was found.
    ~Restore() {
      if (kept) {
        ::setenv("SSL_CERT_FILE", kept->c_str(), 1);
      } else {
        ::unsetenv("SSL_CERT_FILE");
      }
    }
  } restore{std::getenv("SSL_CERT_FILE") != nullptr
                ? std::optional<std::string>(std::getenv("SSL_CERT_FILE"))
                : std::nullopt};
  const std::string columns[] = {"x"};
  // Each TLS port is tried twice. With SSL_CERT_FILE naming the peer's certificate, the load
  // reaches the table error. Without it, the certificate check refuses the self-signed certificate
  // before any login.
  for (const int tlsPort : {port + 1, port + 2}) {
    LoginSettings login{.host = "127.0.0.1", .port = static_cast<std::uint16_t>(tlsPort),
                        .user = "korvel", .password = "k0rvel pw", .database = "korvel"};
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // The server's answer to the probe came back: the login and the batch
    // went through TLS.
    const auto trusted = openBulkLoad(login, "no_such_table", columns, {});
    ASSERT_FALSE(trusted.ok());
    EXPECT_EQ(trusted.error(), "mssql: Invalid object name 'no_such_table'.") << tlsPort;
    ::unsetenv("SSL_CERT_FILE");
    const auto untrusted = openBulkLoad(login, "no_such_table", columns, {});
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error(),
              "mssql: the server's TLS certificate was refused (self-signed certificate)")
        << tlsPort;
  }
}

}  // namespace
}  // namespace korvel::db::mssql::tds
