#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "sources/object/document_input.h"

namespace korvel::sources::object {

// Reads the buffered input of a document byte by byte, or in runs of text,
// for the JSON and XML readers.
class Scanner {
 public:
  static constexpr int kEnd = -1;

  explicit Scanner(InputBuffer& input) : input_(input) {}

  int peek() {
    if (current_ == end_ && !load()) return kEnd;
    return static_cast<unsigned char>(*current_);
  }
  int take() {
    const int c = peek();
    if (c != kEnd) ++current_;
    return c;
  }
  bool accept(char wanted) {
    if (peek() != static_cast<unsigned char>(wanted)) return false;
    ++current_;
    return true;
  }
  bool accept(std::string_view wanted) {
    for (const char c : wanted)
      if (!accept(c)) return false;
    return true;
  }
  // Over blanks, tabs and line ends.
  void skipSpace() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++current_;
  }

  // Hands `sink` the text up to the next `stop` byte or the end, in pieces;
  // the stop byte is left unread.
  template <class Sink>
  void textUntil(char stop, Sink&& sink) {
    while (current_ != end_ || load()) {
      const auto* found = static_cast<const char*>(
          std::memchr(current_, stop, static_cast<std::size_t>(end_ - current_)));
      const char* last = found == nullptr ? end_ : found;
      sink(std::string_view(current_, static_cast<std::size_t>(last - current_)));
      current_ = last;
      if (found != nullptr) return;
    }
  }

  // Hands `sink` the bytes up to the first one `ends` holds, in pieces; that
  // byte is left unread.
  template <class Ends, class Sink>
  void textWhile(const Ends& ends, Sink&& sink) {
    while (current_ != end_ || load()) {
      const char* last = current_;
      while (last != end_ && !ends[static_cast<unsigned char>(*last)]) ++last;
      sink(std::string_view(current_, static_cast<std::size_t>(last - current_)));
      const bool stopped = last != end_;
      current_ = last;
      if (stopped) return;
    }
  }

  // Reads up to and past `terminator` (at most three bytes), handing `sink`
  // the bytes before it; false when the input ends first.
  template <class Sink>
  bool until(std::string_view terminator, Sink&& sink) {
    std::array<char, 4> pending{};  // taken bytes that may begin the terminator
    std::size_t held = 0;
    for (int c = take(); c != kEnd; c = take()) {
      pending[held++] = static_cast<char>(c);
      if (std::string_view(pending.data(), held) == terminator) return true;
      std::size_t keep = held;
      while (keep > 0 &&
             std::string_view(pending.data() + held - keep, keep) != terminator.substr(0, keep))
        --keep;
      if (keep < held) {
        sink(std::string_view(pending.data(), held - keep));
        std::memmove(pending.data(), pending.data() + held - keep, keep);
        held = keep;
      }
    }
    return false;
  }

 private:
  bool load() {
    if (ended_) return false;
    ended_ = !input_.refill();
    current_ = input_.data();
    end_ = current_ + input_.size();
    return current_ != end_;
  }

  InputBuffer& input_;
  const char* current_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
};

}  // namespace korvel::sources::object
