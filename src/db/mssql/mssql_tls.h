#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::db::mssql {

// The FreeTDS configuration that makes every TLS login verify the server's
// certificate and host name: against `certFile` (SSL_CERT_FILE), or the
// system's trusted certificates when it is empty. Fails when the path
// cannot be written in FreeTDS's configuration syntax.
PlainResult<std::string> tlsSettings(std::string_view certFile);

// Hands tlsSettings(SSL_CERT_FILE) to DB-Library once per process, before
// the first login; the result of that first attempt is kept.
PlainStatus verifyServerCertificates();

}  // namespace korvel::db::mssql
