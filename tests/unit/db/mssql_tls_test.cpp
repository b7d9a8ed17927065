#include <string>

#include <gtest/gtest.h>

#include "db/mssql/mssql_tls.h"

namespace korvel::db::mssql {
namespace {

// FreeTDS's configuration reader cuts values at ';' and '#', folds spaces
// and reads 255 characters a line: a path it would change is refused, never
// handed on to verify against some other file.
TEST(MssqlTls, CertificateFileReachesFreetdsUnchangedOrIsRefused) {
  const std::string longest(243, 'c');
  const struct {
    std::string certFile;
    std::string caLine;  // empty: refused
  } cases[] = {
      {"", "\tca file = system\n"},
      {"/etc/ssl/certs/ca-certificates.crt", "\tca file = /etc/ssl/certs/ca-certificates.crt\n"},
      {"/srv/my certs/ca.pem", "\tca file = /srv/my certs/ca.pem\n"},
      {longest, "\tca file = " + longest + "\n"},
      {"/srv/a;b.pem", ""},
      {"/srv/a#b.pem", ""},
      {"/srv/my  certs/ca.pem", ""},
      {" /srv/ca.pem", ""},
      {"/srv/ca.pem ", ""},
      {"/srv/ca.pem\n[global]", ""},
      {"/" + longest, ""},
  };
  for (const auto& c : cases) {
    auto settings = tlsSettings(c.certFile);
    if (c.caLine.empty()) {
      ASSERT_FALSE(settings) << c.certFile;
      EXPECT_NE(settings.error().find("SSL_CERT_FILE"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(settings) << c.certFile << ": " << settings.error();
    EXPECT_NE(settings->find(c.caLine), std::string::npos) << *settings;
    EXPECT_NE(settings->find("\tcheck certificate hostname = yes\n"), std::string::npos);
    EXPECT_NE(settings->find("\tencryption = request\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel::db::mssql
