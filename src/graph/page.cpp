#include "graph/page.h"

#include <cctype>

#include <fmt/format.h>

namespace korvel::graph {
namespace {

constexpr std::string_view kLibraryPlaceholder = "{{VIZ.JS}}";
constexpr std::string_view kDiagramsPlaceholder = "{{DIAGRAMSHERE}}";

// `graphs` has no prototype, so a diagram key such as "__proto__" is a key.
constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Korvel workflows</title>
</head>
<body>
<h1 id="h1_title"></h1>
<div id="svg_wf"></div>
<script>{{VIZ.JS}}</script>
<script>
"use strict";
const graphs = Object.create(null);
{{DIAGRAMSHERE}}
(function () {
  const key = new URLSearchParams(window.location.search).get("n") ?? "main g";
  const heading = document.getElementById("h1_title");
  const entry = graphs[key];
  if (entry === undefined) {
    heading.textContent = "No workflow graph \"" + key + "\"";
    return;
  }
  Viz.instance().then(function (viz) {
    const svg = viz.renderSVGElement(entry.graph);
    heading.textContent = entry.title;
    document.body.appendChild(svg);
  }).catch(function (error) {
    heading.textContent = entry.title + ": " + error;
    throw error;
  });
})();
</script>
</body>
</html>
)html";
static_assert(kTemplate.find(kLibraryPlaceholder) < kTemplate.find(kDiagramsPlaceholder));

bool startsWithScriptWord(std::string_view text) {
  constexpr std::string_view kWord = "script";
  if (text.size() < kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kWord[i]) return false;
  }
  return true;
}

// The library goes in as it is; only a closing script tag, which would end
// its element early, is broken up ("<\/script" means the same in script).
std::string libraryForScript(std::string_view library) {
  std::string out;
  out.reserve(library.size());
  std::size_t copied = 0;
  for (std::size_t tag = library.find("</"); tag != std::string_view::npos;
       tag = library.find("</", tag + 2)) {
    if (!startsWithScriptWord(library.substr(tag + 2))) continue;
    out.append(library.substr(copied, tag + 1 - copied));
    out += '\\';
    copied = tag + 1;
  }
  out.append(library.substr(copied));
  return out;
}

// How `c` is written inside a literal delimited by `quote`; empty when it
// stands for itself.
std::string_view escapeOf(char c, char quote) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\'':
      return quote == '\'' ? "\\'" : "";
    case '`':
      return quote == '`' ? "\\`" : "";
    // "${" starts a substitution in a template literal.
    case '$':
      return quote == '`' ? "\\$" : "";
    // "</script>" and "<!--" change how the HTML parser reads the script.
    case '<':
      return "\\x3C";
    case '\n':
      return quote == '`' ? "" : "\\n";
    case '\r':
      return "\\r";
    default:
      return "";
  }
}

}  // namespace

std::string scriptLiteral(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (const std::string_view escape = escapeOf(c, quote); !escape.empty()) {
      out += escape;
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string diagramStatement(std::string_view id, std::string_view title, std::string_view dot) {
  return fmt::format("graphs['{}'] = {{title: '{}',\ngraph:`{}`}};\n", scriptLiteral(id, '\''),
                     scriptLiteral(title, '\''), scriptLiteral(dot, '`'));
}

std::string pageText(std::string_view library, std::string_view diagrams) {
  const std::size_t libraryAt = kTemplate.find(kLibraryPlaceholder);
  const std::size_t diagramsAt = kTemplate.find(kDiagramsPlaceholder);
  const std::size_t libraryEnd = libraryAt + kLibraryPlaceholder.size();
  std::string page(kTemplate.substr(0, libraryAt));
  page += libraryForScript(library);
  page += kTemplate.substr(libraryEnd, diagramsAt - libraryEnd);
  page += diagrams;
  page += kTemplate.substr(diagramsAt + kDiagramsPlaceholder.size());
  return page;
}

}  // namespace korvel::graph
