/*
 * Streams one XML part through expat in 64 KiB chunks, read either from a PartReader or from an
 * in-memory string_view, and forwards element starts, ends and character data to an XmlHandler.
 * State owns the parser and the buffer and is what expat's callbacks reach through the user-data
 * pointer; it lives on the heap, so its address survives moves of the reader. parse() loops
 * read-then-XML_Parse until a handler calls pause(), which suspends expat, or the input ends; the
 * next parse() resumes the suspended parser before reading more. fail() and the doctype handler
 * stop the parser outright, and their message is reported in place of expat's error text.
 */
#include "xlsx/xml_reader.h"

#include <expat.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace korvel::xlsx {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

// Drops everything up to and including the first colon: "x:row" gives "row", and "row" stays as it
// is.
std::string_view localName(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Walks expat's null-terminated name/value array two entries at a time; a null array gives empty
// text, the same as a missing attribute.
std::string_view attribute(const char** attributes, std::string_view local) {
  for (const char** at = attributes; at != nullptr && *at != nullptr; at += 2)
    if (localName(*at) == local) return at[1];
  return {};
}

void XmlReader::Free::operator()(XML_ParserStruct* parser) const {
  XML_ParserFree(parser);
}

struct XmlReader::State {
  State(std::optional<PartReader> part, std::string name, std::string_view text,
        XmlHandler& handler)
      : part(std::move(part)),
        name(std::move(name)),
        text(text),
        handler(handler),
        parser(XML_ParserCreate("UTF-8")) {}

  // Fills the buffer from the part when there is one, otherwise copies from `text` and drops what
  // was copied, so a return of 0 marks the end in both cases.
  PlainResult<std::size_t> read() {
    if (part) return part->read(buffer.data(), buffer.size());
    const std::size_t count = text.copy(buffer.data(), buffer.size());
    text.remove_prefix(count);
    return count;
  }

  std::optional<PartReader> part;  // or else `text`
  std::string name;
  std::string_view text;
  XmlHandler& handler;
  std::unique_ptr<XML_ParserStruct, Free> parser;
  std::vector<char> buffer = std::vector<char>(kChunkSize);
  // Set while expat is suspended; it must then be resumed before it is given more input.
  bool suspended = false;
  // Set once a 0-byte read has been passed to expat as the final chunk; no read happens after
  // that.
  bool finished = false;
  // Set by pause() to end the current parse() loop, and cleared at the start of each parse().
  bool paused = false;
  // Holds a handler's or the doctype handler's message; when set, it is reported instead of
  // expat's error text.
  std::string error;
};

namespace {

XmlReader::State& stateOf(void* data) {
  return *static_cast<XmlReader::State*>(data);
}

}  // namespace

// State is built without a part so that the part's name is read before the part itself is moved
// in.
XmlReader::XmlReader(PartReader part, XmlHandler& handler)
    : XmlReader(std::make_unique<State>(std::nullopt, part.name(), std::string_view(), handler)) {
  state_->part.emplace(std::move(part));
}

XmlReader::XmlReader(std::string name, std::string_view text, XmlHandler& handler)
    : XmlReader(std::make_unique<State>(std::nullopt, std::move(name), text, handler)) {}

// Only the unique_ptr moves with the reader, so the user-data pointer registered here stays valid.
XmlReader::XmlReader(std::unique_ptr<State> state) : state_(std::move(state)) {
  XML_Parser parser = state_->parser.get();
  XML_SetUserData(parser, state_.get());
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        stateOf(data).handler.start(name, attributes);
      },
      [](void* data, const XML_Char* name) { stateOf(data).handler.end(name); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    stateOf(data).handler.text(std::string_view(text, static_cast<std::size_t>(length)));
  });
  // Stopping with XML_FALSE cannot be resumed, so the current XML_Parse fails and parse() reports
  // the stored message.
  XML_SetStartDoctypeDeclHandler(
      parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& state = stateOf(data);
        state.error = "document type declarations are not allowed";
        XML_StopParser(state.parser.get(), XML_FALSE);
      });
}

XmlReader::XmlReader(XmlReader&&) noexcept = default;
XmlReader& XmlReader::operator=(XmlReader&&) noexcept = default;
XmlReader::~XmlReader() = default;

// A resumable stop: the running XML_Parse returns XML_STATUS_SUSPENDED, and parse() leaves its
// loop because paused is set.
void XmlReader::pause() {
  state_->paused = true;
  XML_StopParser(state_->parser.get(), XML_TRUE);
}

// Only the first message is kept when several failures happen.
void XmlReader::fail(std::string message) {
  if (state_->error.empty()) state_->error = std::move(message);
  XML_StopParser(state_->parser.get(), XML_FALSE);
}

PlainResult<bool> XmlReader::parse() {
  State& state = *state_;
  XML_Parser parser = state.parser.get();
  state.paused = false;
  while (!state.paused) {
    XML_Status status;
    // A paused parse first finishes the chunk expat already holds, before any new input is read.
    if (state.suspended) {
      status = XML_ResumeParser(parser);
    } else if (state.finished) {
      return false;
    } else {
      auto n = state.read();
      if (!n) return PlainFail(std::move(n).error());
      // The 0-byte end is still passed to expat as the final chunk, so elements left open become
      // an error here.
      state.finished = *n == 0;
      status = XML_Parse(parser, state.buffer.data(), static_cast<int>(*n), state.finished);
    }
    if (status == XML_STATUS_ERROR) {
      if (!state.error.empty())
        return PlainFail(fmt::format("part \"{}\": {}", state.name, state.error));
      return PlainFail(fmt::format("part \"{}\" line {}: {}", state.name,
                                   XML_GetCurrentLineNumber(parser),
                                   XML_ErrorString(XML_GetErrorCode(parser))));
    }
    // Set after every call, so a resumed chunk that runs to its end clears it and the next pass
    // reads more input.
    state.suspended = status == XML_STATUS_SUSPENDED;
  }
  return true;
}

// Calls parse() until it returns false, stepping over handler pauses; the first error is passed
// on.
PlainStatus XmlReader::parseAll() {
  while (true) {
    auto more = parse();
    if (!more) return PlainFail(std::move(more).error());
    if (!*more) return {};
  }
}

}  // namespace korvel::xlsx
