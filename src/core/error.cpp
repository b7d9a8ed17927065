/*
 * Turns a catalogue code plus an optional text and cause into an ErrorFmt by looking the code up
 * in a constant table sorted by code. Each entry's Fill tag decides which of the caller's two
 * strings go into its "%s" placeholders, or whether the cause is returned as the whole message.
 * FormatError does the lookup and the formatting, and errorCatalogue exposes the same table in
 * order for listing. The table is compile-time data, so there is no shared mutable state and no
 * call order to keep.
 */
#include "core/error.h"
#include "core/error_catalogue.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace korvel {
namespace {

// How an entry's format takes its arguments.
enum class Fill {
  kNone,       // fixed message
  kText,       // the text argument fills the single %s
  kCause,      // the cause's message fills the single %s
  kTextCause,  // text, then cause
  kKept,       // the cause is the whole message; only the code is attached
};

// One row of the catalogue. `format` views a string literal with static storage duration, so the
// view stays valid for the whole run and can be handed out by errorCatalogue.
struct CatalogueEntry {
  std::int64_t code;
  std::string_view format;  // printf-style, "%s" placeholders only
  // Fill is set per entry and does not depend on how many "%s" the format holds; fillPlaceholders
  // substitutes only as many as it is given.
  Fill fill;
};

// Sorted by code for the binary search below.
constexpr CatalogueEntry kCatalogue[] = {
    {8000, "error opening PCF - %s", Fill::kCause},
    {8001, "error reading PCF - %s", Fill::kCause},
    {8002, "error opening dataflow source file %s - %s", Fill::kTextCause},
    {8003, "error reading dataflow source file %s - %s", Fill::kTextCause},
    {8004, "error connecting to source %s db - %s", Fill::kTextCause},
    {8005, "error executing query - %s", Fill::kCause},
    {8006, "error getting columns of query - %s", Fill::kCause},
    {8007, "error getting columns type of query - %s", Fill::kCause},
    {8008, "error reading row in %s - %s", Fill::kTextCause},
    {8009, "error executing process - %s", Fill::kCause},
    {8010, "command timeout executing process", Fill::kNone},
    {8011, "error removing output file - %s", Fill::kCause},
    {8012, "", Fill::kKept},
    {8013, "error connecting to smtp server - %s", Fill::kCause},
    {8014, "error sending mail - %s", Fill::kCause},
    {8016, "variable %s should be an integer", Fill::kText},
    {8018, "variable %s should be a bool", Fill::kText},
    {8019, "error in request - %s", Fill::kCause},
    {8020, "error requesting soap method - %s", Fill::kCause},
    {8021, "error getting wsdl - %s", Fill::kCause},
    {8022, "parameters values length is different to parameters configured", Fill::kNone},
    {8023, "error connecting to ftp server - %s", Fill::kCause},
    {8024, "error login to ftp server - %s", Fill::kCause},
    {8025, "error opening local file path - %s", Fill::kCause},
    {8026, "error uploading file to remote ftp - %s", Fill::kCause},
    {8027, "error closing ftp connection - %s", Fill::kCause},
    {8028, "error downloading file from remote ftp - %s", Fill::kCause},
    {8029, "error checking if file exists - %s", Fill::kCause},
    {8030, "error renaming remote ftp file - %s", Fill::kCause},
    {8031, "error deleting remote ftp file - %s", Fill::kCause},
    {8032, "error deleting remote ftp directory - %s", Fill::kCause},
    {8033, "error creating remote ftp directory - %s", Fill::kCause},
    {8034, "error opening source file to copy - %s", Fill::kCause},
    {8035, "error creating destination file to copy - %s", Fill::kCause},
    {8036, "error copying file - %s", Fill::kCause},
    {8037, "error copying file - %s", Fill::kCause},
    {8038, "", Fill::kKept},
    {8039, "error renaming or moving file - %s", Fill::kCause},
    {8040, "error deleting file or directory - %s", Fill::kCause},
    {8041, "error creating directory - %s", Fill::kCause},
    {8042, "error copying directory - %s", Fill::kCause},
    {8043, "", Fill::kKept},
    {8045, "", Fill::kKept},
    {8046, "", Fill::kKept},
    {8047, "variable %s should be a float", Fill::kText},
    {8048, "error getting value of variable key - %s", Fill::kCause},
    {8049, "error initiating request - %s", Fill::kCause},
    {8050, "error inserting - %s", Fill::kCause},
    {8051, "error inserting - %s", Fill::kCause},
    {8052, "error closing insert statement - %s", Fill::kCause},
    {8053, "error commiting insert - %s", Fill::kCause},
    {8054, "error getting source column \"%s\" - %s", Fill::kTextCause},
    {8055, "error scanning rows in column %s - %s", Fill::kTextCause},
    {8056, "mapping source column \"%s\" doesn't exists in source data", Fill::kText},
    {8057, "duration value \"%s\" is incorrect", Fill::kText},
    {8058, "error in destination column \"%s\" - %s", Fill::kTextCause},
    {8059, "", Fill::kKept},
    {8060, "cannot use \"%s\" in columns_source like index of column", Fill::kText},
    {8061, "invalid package type format %s", Fill::kText},
    {8064, "", Fill::kKept},
    {8065, "", Fill::kKept},
    {8066, "error compiling expression <<%s>> in expression mapping - %s", Fill::kTextCause},
    {8067, "error compiling expression <<%s>> in skip rule - %s", Fill::kTextCause},
    {8068, "error running expression <<%s>> in expression mapping - %s", Fill::kTextCause},
    {8069, "error running expression <<%s>> in skip rule - %s", Fill::kTextCause},
    {8070, "error creating temp bat file to execute process - %s", Fill::kCause},
    {8071, "error saving output file - %s", Fill::kCause},
    {8072, "", Fill::kKept},
    {8073, "", Fill::kKept},
    {8074, "error getting rows - %s", Fill::kCause},
    {8075, "request type \"%s\" not allowed", Fill::kText},
    {8076, "invalid authentication type \"%s\"", Fill::kText},
    {8077, "digest authentication not supported in soaprequest", Fill::kNone},
    {8078, "", Fill::kKept},
    {8079, "error opening PCF in %s - %s", Fill::kTextCause},
    {8080, "error truncating PCF in %s - %s", Fill::kTextCause},
    {8081, "incorrect encrypted PCF", Fill::kNone},
    {8082, "incorrect encrypted PCF", Fill::kNone},
    {8083, "incorrect encrypted PCF", Fill::kNone},
    {8084, "error decoding encrypted PCF - %s", Fill::kCause},
    {8085, "error decrypting PCF - %s", Fill::kCause},
    {8086, "password doesn't match", Fill::kNone},
    {8087, "job id \"%s\" not exists", Fill::kText},
    {8088, "error parsing variable %s datetime value", Fill::kText},
    {8089, "error updating variable %s - doesn't exists", Fill::kText},
    {8090, "error updating datetime variable %s - value cannot be empty", Fill::kText},
    {8091, "error with log file - %s", Fill::kCause},
    {8092, "error with job ID - %s", Fill::kCause},
    {8093, "exec_workflow key not defined", Fill::kNone},
    {8094, "error downloading file from remote ftp - %s", Fill::kCause},
    {8095, "error updating datetime variable %s when parsing - %s", Fill::kTextCause},
    {8096, "", Fill::kKept},
    {8097, "error setting permissions to directory \"%s\" - %s", Fill::kTextCause},
    {8098, "variable \"%s\" should be declared one time", Fill::kText},
    {8099, "error updating variable %s - cannot update a expression variable", Fill::kText},
    {8100, "invalid type set in variable \"%s\"", Fill::kText},
    {8101, "", Fill::kKept},
    {8102, "error creating destination compressed file - %s", Fill::kCause},
    {8103, "error compressing files - %s", Fill::kCause},
    {8104, "error creating compressed file - %s", Fill::kCause},
    {8105, "error decompressing file - %s", Fill::kCause},
    {8106, "error writing output file - %s", Fill::kCause},
    {8107, "error connecting to AWS - %s", Fill::kCause},
    {8108, "error uploading file to Amazon S3 Bucket \"%s\" - %s", Fill::kTextCause},
    {8109, "error downloading file from remote S3 Bucket - %s", Fill::kCause},
    {8110, "error reading directory - %s", Fill::kCause},
    {8111, "error deleting file \"%s\" in Amazon S3 Bucket - %s", Fill::kTextCause},
    {8113, "error assigning job with ID \"%s\" - %s", Fill::kTextCause},
    {8114, "error capturing output of process - %s", Fill::kCause},
    {8115, "error reading query file \"%s\" - %s", Fill::kTextCause},
    {8116, "environment variable \"%s\" not exists", Fill::kText},
    {8117, "error listing objects in directory \"%s\" - %s", Fill::kTextCause},
    {8118, "error deleting objects in S3 directory \"%s\" - %s", Fill::kTextCause},
    {8122, "error loading env file \"%s\" - %s", Fill::kTextCause},
    {8123, "error opening graph file \"%s\" - %s", Fill::kTextCause},
    {8124, "every inline should have a CID", Fill::kNone},
    {8125, "cannot compile exec_condition - %s", Fill::kCause},
    {8126, "error listing files in remote directory \"%s\" - %s", Fill::kTextCause},
    {8127, "", Fill::kKept},
    {8128, "error creating connection to connection_id \"%s\" - %s", Fill::kTextCause},
    {8129, "error opening file \"%s\" - %s", Fill::kTextCause},
    {8130, "mapping not defined", Fill::kNone},
    {8131, "mapping should be defined inside jobs object", Fill::kNone},
    {8132, "file \"%s\" not exists", Fill::kText},
    {8133, "error checking if file \"%s\" exists - %s", Fill::kTextCause},
    {8134, "not valid json to set value in map variable \"%s\" - %s", Fill::kTextCause},
    {8135, "http status code returned is not expected - %s", Fill::kText},
    {9002, "internal error scanning row of query - %s", Fill::kCause},
    {9003, "internal error getting password from terminal - %s", Fill::kCause},
    {9004, "internal error encrypting PCF - %s", Fill::kCause},
    {9005, "internal error encrypting PCF - %s", Fill::kCause},
    {9006, "internal error getting getConfigFromFile type - \"%s\" not defined", Fill::kText},
    {9007, "error reading viz lib - %s", Fill::kCause},
    {9010, "package check found %s problems", Fill::kText},
};

// Checked at compile time because FormatError's std::lower_bound needs ascending codes, so an
// entry added out of order stops the build instead of making lookups miss. is_sorted rejects only
// descending pairs, so equal neighbouring codes would still pass.
static_assert(std::is_sorted(std::begin(kCatalogue), std::end(kCatalogue),
                             [](const auto& a, const auto& b) { return a.code < b.code; }));

// Replaces the "%s" placeholders of `format` in order; the catalogue holds no
// other conversions.
std::string fillPlaceholders(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  // The extra 64 bytes are only a capacity guess for the substituted text; longer arguments just
  // grow the string.
  out.reserve(format.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%s" is replaced only while arguments remain. Once they run out, later "%s" pairs are
    // copied literally, and surplus arguments are ignored; a lone '%' is copied as is. Example:
    // "variable %s should be a bool" with {"debug"} gives "variable debug should be a bool".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      out.append(*next++);
      // Skips the 's' of the consumed placeholder.
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

}  // namespace

// Copies the code and format of every entry in table order, so the result is ascending by code;
// kKept entries list an empty format.
std::vector<CatalogueCode> errorCatalogue() {
  std::vector<CatalogueCode> codes;
  codes.reserve(std::size(kCatalogue));
  for (const auto& entry : kCatalogue) codes.push_back({entry.code, entry.format});
  return codes;
}

// Example: code 8015 is absent, so lower_bound stops at 8016, the code check fails, and the result
// is {9999, "internal error - error code 8015 doesn't exists"}.
ErrorFmt FormatError(std::int64_t code, std::string_view text, std::string_view cause) {
  // Binary search with a heterogeneous comparator that compares an entry's code to the bare
  // number, giving the first entry whose code is not less than `code`.
  const auto* entry = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), code,
                                       [](const CatalogueEntry& e, std::int64_t c) { return e.code < c; });
  // Past the end means `code` exceeds every entry; a different code means it falls in a gap
  // between entries.
  if (entry == std::end(kCatalogue) || entry->code != code) {
    return {kUnknownErrorCode, fmt::format("internal error - error code {} doesn't exists", code)};
  }
  switch (entry->fill) {
    case Fill::kNone:
      return {code, std::string(entry->format)};
    // Only `text` is passed, so any `cause` is dropped: 8057 with text "5x" gives duration value
    // "5x" is incorrect.
    case Fill::kText:
      return {code, fillPlaceholders(entry->format, {text})};
    case Fill::kCause:
      return {code, fillPlaceholders(entry->format, {cause})};
    case Fill::kTextCause:
      // Text fills the first "%s" and cause the second, in that order: 8002 with "in.csv" and "no
      // such file" gives "error opening dataflow source file in.csv - no such file".
      return {code, fillPlaceholders(entry->format, {text, cause})};
    case Fill::kKept:
      // The format and `text` are ignored and the cause becomes the message unchanged, so 8012
      // with cause "boom" gives {8012, "boom"}, and an empty cause gives an empty message.
      return {code, std::string(cause)};
  }
  // Reached only for a Fill value outside the enumerators, which a cast could produce; it falls
  // back to the cause, as kKept does.
  return {code, std::string(cause)};
}

}  // namespace korvel
