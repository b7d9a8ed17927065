// The first line of the input holds the settings, separated by '|': the
// array key, then the column sources (key paths joined by "->"). A leading
// '!' makes the row loop stop after the first row, so that abandoning a
// reader mid-document is explored too. The rest is the JSON document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_object_source.h"
#include "sources/json_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  const auto [settings, document] = fuzz::splitAtNewline(fuzz::asText(data, size));
  const fuzz::ObjectSettings parsed = fuzz::parseObjectSettings(settings);
  auto mapping = fuzz::mappingFor(parsed.columns);
  // Indexes before, at and past the usual first item.
  for (std::size_t i = 0; i < mapping.size(); ++i)
    mapping[i].source_json_array_index = static_cast<std::int64_t>(i % 3) - 1;
  auto source = sources::makeJsonSource(fuzz::documentInput(document), parsed.rowKey,
                                        fuzz::optionsFor(mapping));
  fuzz::drainRows(*source, parsed.stopEarly);
  return 0;
}
