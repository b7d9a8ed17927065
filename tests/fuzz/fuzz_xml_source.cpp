// The first line of the input holds the settings, separated by '|': the row
// element name, then the column sources (key paths joined by "->"); every
// second column unescapes its text. A leading '!' makes the row loop stop
// after the first row. The rest is the XML document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_object_source.h"
#include "sources/xml_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  const auto [settings, document] = fuzz::splitAtNewline(fuzz::asText(data, size));
  const fuzz::ObjectSettings parsed = fuzz::parseObjectSettings(settings);
  auto mapping = fuzz::mappingFor(parsed.columns);
  for (std::size_t i = 1; i < mapping.size(); i += 2) mapping[i].source_xml_unescape = true;
  auto source = sources::makeXmlSource(fuzz::documentInput(document), parsed.rowKey,
                                       fuzz::optionsFor(mapping));
  fuzz::drainRows(*source, parsed.stopEarly);
  return 0;
}
