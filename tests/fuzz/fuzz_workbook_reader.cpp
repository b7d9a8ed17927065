// The input is a workbook package (ZIP + XML parts), or a compound file
// holding an encrypted one (tried with the password "fuzz"), opened from
// memory with small inflation limits so that zip bombs are refused
// quickly, and every sheet is read to its end. The input's first bytes also serve as a
// number format code, rendered for a few values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "xlsx/compound_file.h"
#include "xlsx/encryption.h"
#include "xlsx/number_format.h"
#include "xlsx/package.h"
#include "xlsx/workbook_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::xlsx;
  const auto text = korvel::fuzz::asText(data, size);

  // A number format code made of the input, rendered for a few values.
  const NumberFormat format = NumberFormat::parse(text.substr(0, 256));
  std::string out;
  for (const double value : {0.0, -1.5, 45356.75, 1e300, 60.0}) {
    out.clear();
    format.render(value, DateSystem::from1900, out);
  }

  constexpr PartLimits limits{10, 1 << 20};
  korvel::PlainResult<Package> package = korvel::PlainFail("");
  if (text.starts_with(kCompoundFileSignature)) {
    auto file = CompoundFile::openBytes(text);
    if (!file) return 0;
    auto decrypted = openEncryptedPackage(std::move(file).value(), "fuzz");
    if (!decrypted) return 0;
    package = Package::openSource(std::move(decrypted).value(), limits);
  } else {
    package = Package::openBytes(std::string(text), limits);
  }
  if (!package) return 0;
  auto workbook = Workbook::openPackage(std::move(package).value());
  if (!workbook) return 0;
  for (const SheetEntry& sheet : workbook->sheets()) {
    auto rows = workbook->rows(sheet.name);
    if (!rows) continue;
    for (int guard = 0; guard < 100000; ++guard) {
      auto row = rows->next();
      if (!row || !*row) break;
    }
  }
  return 0;
}
