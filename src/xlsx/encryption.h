#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "xlsx/compound_file.h"
#include "xlsx/package.h"

namespace korvel::xlsx {

// The package inside a password-protected workbook, a compound file with
// the streams EncryptionInfo and EncryptedPackage. Agile encryption (any
// AES key size, SHA-1 to SHA-512) has its integrity HMAC checked over the
// whole stream first; standard encryption (AES, SHA-1) has none. The
// package is then decrypted a segment at a time as it is read, so memory
// does not grow with its size. A wrong password fails with "the password
// is wrong".
PlainResult<std::unique_ptr<ByteSource>> openEncryptedPackage(CompoundFile file,
                                                              std::string_view password);

struct AgileSettings {
  std::uint32_t spinCount = 100000;
};

// Encrypts the package file at `plainPath` with agile encryption (AES-256,
// SHA-512, integrity HMAC) into a new compound file at `sealedPath`.
PlainStatus encryptPackage(const std::string& plainPath, const std::string& sealedPath,
                           std::string_view password, AgileSettings settings = {});

}  // namespace korvel::xlsx
