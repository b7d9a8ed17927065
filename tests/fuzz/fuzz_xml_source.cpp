// The first line of the input holds the settings, separated by '|': the row
// element name, then the column sources (key paths joined by "->"); every
// second field is unescaped as source_xml_unescape does after the source. A
// leading '!' makes the row loop stop after the first row. The rest is the
// XML document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_object_source.h"
#include "sources/xml/html_unescape.h"
#include "sources/xml_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  const auto [settings, document] = fuzz::splitAtNewline(fuzz::asText(data, size));
  const fuzz::ObjectSettings parsed = fuzz::parseObjectSettings(settings);
  const auto mapping = fuzz::mappingFor(parsed.columns);
  auto source = sources::makeXmlSource(fuzz::documentInput(document), parsed.rowKey,
                                       fuzz::optionsFor(mapping));
  std::string unescaped;
  fuzz::drainRows(*source, parsed.stopEarly, [&](std::size_t i, std::string_view field) {
    if (i % 2 == 1) sources::xml::unescapeHtml(field, unescaped);
  });
  return 0;
}
