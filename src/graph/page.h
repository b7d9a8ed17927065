#pragma once

// The graph page: one HTML file holding the script library, the DOT text of
// every diagram, and the script that draws the diagram the address asks for.

#include <string>
#include <string_view>

namespace korvel::graph {

// `text` as the body of a JavaScript string literal delimited by `quote`
// (' or `) inside an HTML script element: nothing in it can end the
// literal, start a template substitution, or close the script element.
std::string scriptLiteral(std::string_view text, char quote);

// graphs['<id>'] = {title: '<title>',
// graph:`<dot>`};
std::string diagramStatement(std::string_view id, std::string_view title, std::string_view dot);

// The template with its first "{{VIZ.JS}}" replaced by `library` and its
// first "{{DIAGRAMSHERE}}" by `diagrams`.
std::string pageText(std::string_view library, std::string_view diagrams);

}  // namespace korvel::graph
