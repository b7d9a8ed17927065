/*
 * Builds the korvel(1) manual page as one roff string. It has a fixed head, one entry for each row
 * of the option table and fixed environment and exit-status text. Then come the catalogue's error
 * codes together with the codes raised outside it, sorted by code, each with the exit status it
 * produces. Every table text passes through roff, so none of it is read as a formatting request.
 */
#include "app/manual.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "app/build_info.h"
#include "app/command_line.h"
#include "core/error.h"
#include "core/error_catalogue.h"

namespace korvel::app {
namespace {

// Text as roff shows it literally: backslashes doubled, a leading dot or
// apostrophe kept from being read as a request, "-" as a real hyphen-minus.
std::string roff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // "a\b-c" becomes "a\eb\-c"; every other byte passes unchanged.
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  // A leading ".x" becomes "\&.x": the zero-width escape keeps the dot from starting the line.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Codes raised with their own text rather than a catalogue format.
constexpr CatalogueCode kCodesOutsideTheCatalogue[] = {
    {8015, "row error in a destination (the dataflow engine's own text)"},
    {8017, "error preparing a destination (the underlying text)"},
    {9001, "error writing a destination header (the underlying text)"},
    {kUnknownErrorCode, "internal error - error code %d doesn't exists"},
};

// Exit status of a code on this platform: its low 8 bits.
int exitStatus(std::int64_t code) { return static_cast<int>(code & 0xFF); }

}  // namespace

std::string manualPage() {
  const auto& build = buildInfo();
  // The version goes into the page's title line; everything else up to OPTIONS is fixed text.
  std::string page = fmt::format(
      ".TH KORVEL 1 \"\" \"Korvel {}\" \"User Commands\"\n"
      ".SH NAME\n"
      "korvel \\- run data\\-integration packages\n"
      ".SH SYNOPSIS\n"
      ".B korvel\n"
      "\\-f \\fIpackage\\fR [\\fIoptions\\fR]\n"
      ".br\n"
      ".B korvel\n"
      "\\-en | \\-de | \\-ev | \\-g \\fIpage.html\\fR | \\-h | \\-\\-version\n"
      ".SH DESCRIPTION\n"
      "Korvel runs the start workflow of a package file (TOML, YAML or JSON) that declares "
      "variables, connections, jobs and workflows: stages of jobs that run side by side and "
      "move rows between databases and files, run SQL, processes, file, archive and network "
      "operations. Progress, warning and error lines go to standard output and, when the "
      "package asks for it, to a log file.\n"
      ".SH OPTIONS\n"
      "Every option has a short and a long name. An option takes at most the one argument "
      "that follows it; the first action option anywhere on the line wins over a run.\n",
      build.version);
  // One tagged paragraph per option, in table order, so the page lists the same options as -h.
  for (const auto& option : optionTable()) {
    page += fmt::format(".TP\n.B {}, {}\n{}\n", roff(option.shortName), roff(option.longName),
                        roff(option.help));
  }
  page +=
      ".SH ENVIRONMENT\n"
      ".TP\n.B KORVEL_RUN_PASSWORD\n"
      "The run password of an encrypted package when \\-p is not given.\n"
      ".TP\n.B NO_COLOR\n"
      "When set, console lines are never coloured.\n"
      ".TP\n.B TZ\n"
      "The zone of local time stamps.\n"
      ".SH EXIT STATUS\n"
      "0 on success, after help and after a successful action; 1 on a command\\-line error; "
      "otherwise the low 8 bits of the first fatal error's code, which is printed in full in "
      "the line \"ERROR: code N \\-> ...\".\n";
  // The catalogue entries and the extra codes are merged, then sorted so the list reads in code
  // order.
  auto codes = errorCatalogue();
  codes.insert(codes.end(), std::begin(kCodesOutsideTheCatalogue), std::end(kCodesOutsideTheCatalogue));
  std::sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  for (const auto& entry : codes) {
    // Each code is shown with its exit status, for example 8000 as "8000 (64)" and 9010 as "9010
    // (50)".
    page += fmt::format(".TP\n.B {} ({})\n{}\n", entry.code, exitStatus(entry.code),
                        roff(entry.format));
  }
  page +=
      ".SH FILES\n"
      "The documentation installed with the program (exit codes, encryption, reliability, "
      "the package reference) is in share/doc/korvel under the installation prefix, "
      "/usr for the Debian package.\n"
      ".SH SEE ALSO\n"
      "The package's own documentation pages.\n";
  return page;
}

}  // namespace korvel::app
