/*
 * Loads YAML with yaml-cpp and copies the node graph into the shared Node tree. decodeYaml turns
 * the library's exceptions, including its own recursion guard, into positioned messages. A
 * Converter then walks the loaded graph with a depth limit and a budget on how many nodes it may
 * copy. Scalars stay text, marked unquoted when plain, and map keys must be scalars or null.
 */
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include "package/document.h"

namespace korvel::package {
namespace {

// yaml-cpp shares aliased nodes; copying them out could expand a small
// document enormously (or endlessly, for an alias inside its own anchor).
// A document without aliases stays well within this.
std::size_t valueBudget(std::string_view content) {
  // The budget grows linearly with the input: a 1000-byte file may produce 14,000 nodes.
  return 4 * content.size() + 10'000;
}

std::string positionedMessage(std::string_view message, const YAML::Mark& at) {
  // yaml-cpp marks count from 0. A null mark carries no position, so the message is left bare.
  if (at.is_null()) return std::string(message);
  return fmt::format("{} (line {}, column {})", message, at.line + 1, at.column + 1);
}

class Converter {
 public:
  explicit Converter(std::size_t budget) : budget_(budget) {}

  PlainResult<Node> convert(const YAML::Node& node, std::string path, int depth) {
    if (depth > kMaxDocumentDepth) {
      return PlainFail(positionedMessage(tooDeepMessage(), node.Mark()));
    }
    // The budget is shared by the whole walk and spent once per node visited, so a node reached
    // through several aliases is paid for each time.
    if (budget_ == 0) {
      return PlainFail(positionedMessage("too many values through aliases", node.Mark()));
    }
    --budget_;
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        // "?" marks a plain scalar; quoted and explicitly tagged ones are texts.
        return Node::makeString(node.Scalar(), node.Tag() != "?", std::move(path));
      case YAML::NodeType::Sequence:
        return convertSequence(node, std::move(path), depth);
      case YAML::NodeType::Map:
        return convertMap(node, std::move(path), depth);
      case YAML::NodeType::Null:
      // Undefined is read the same way as null.
      case YAML::NodeType::Undefined:
        break;
    }
    return Node::makeNull(std::move(path));
  }

 private:
  PlainResult<Node> convertSequence(const YAML::Node& node, std::string path, int depth) {
    Node::Array items;
    items.reserve(node.size());
    for (const YAML::Node& item : node) {
      auto converted = convert(item, itemPath(path, items.size()), depth + 1);
      if (!converted) return converted;
      items.push_back(std::move(converted).value());
    }
    return Node::makeArray(std::move(items), std::move(path));
  }

  PlainResult<Node> convertMap(const YAML::Node& node, std::string path, int depth) {
    Node::Table members;
    members.reserve(node.size());
    for (const auto& entry : node) {
      // Sequence and map keys have no text that could name a member, so they are rejected. A null
      // key becomes the member named by the empty string.
      if (!entry.first.IsScalar() && !entry.first.IsNull()) {
        return PlainFail(positionedMessage("keys must be scalars", entry.first.Mark()));
      }
      std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
      auto converted = convert(entry.second, memberPath(path, key), depth + 1);
      if (!converted) return converted;
      const YAML::Mark at = entry.first.Mark();
      // Mark lines count from 0, so adding 1 matches Member::line, which counts from 1; a key with
      // no position keeps 0.
      members.push_back(
          Member{std::move(key), std::move(converted).value(), at.is_null() ? 0 : at.line + 1});
    }
    return Node::makeTable(std::move(members), std::move(path));
  }

  std::size_t budget_;
};

}  // namespace

PlainResult<Node> decodeYaml(std::string_view content) {
  try {
    // Load parses a std::string copy of the text and returns the first document of the stream.
    const YAML::Node document = YAML::Load(std::string(content));
    return Converter(valueBudget(content)).convert(document, "", 0);
  } catch (const YAML::DeepRecursion& error) {
    return PlainFail(positionedMessage(tooDeepMessage(), error.mark));
  } catch (const YAML::Exception& error) {
    return PlainFail(positionedMessage(error.msg, error.mark));
  }
}

}  // namespace korvel::package
