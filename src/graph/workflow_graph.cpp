/*
 * Builds a package's jobs into DOT text for one workflow. A workflow string holds stages separated
 * by ':', each a list of job IDs separated by ','. The constructor makes one node per job ID.
 * dotText clears the marks, then getNodes walks the stages, populateNodes marks each job as used
 * and records its incoming edges, and getEvents recurses into the job's success, error and
 * completion workflows with their colours. drawGraph emits the used nodes and their edges.
 * innerWorkflows lists the further diagrams of groups, loops and for-each-row dataflows.
 */
#include "graph/workflow_graph.h"

#include "graph/dot.h"

namespace korvel::graph {
namespace {

constexpr std::string_view kJobGroup = "jobsgroup";
constexpr std::string_view kLoop = "bucle";
constexpr std::string_view kDataflow = "dataflow";

// Calls `each` with every part of `text` between the separators.
template <class Each>
void forEachPart(std::string_view text, std::string_view separators, Each each) {
  // "a,b" with "," gives "a" then "b"; an empty text or "a,,b" also yields empty parts, which the
  // callers skip as unknown IDs.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(separators, start);
    // On the last part `end` is npos, and substr clamps the length to the rest of the text.
    each(text.substr(start, end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

std::string_view labelFor(std::string_view color) {
  // The spaces pad the label away from the edge line in the drawing.
  if (color == "green") return "   (on success)  ";
  if (color == "red") return "   (on error)  ";
  if (color == "blue") return "   (on completion)  ";
  return {};
}

// The link of a node to its own diagram, "?n=" and the job ID as a query value.
std::string diagramLink(std::string_view jobId) {
  // The job ID "a b" becomes "?n=a%20b": the space, byte 0x20, is written as '%', '2', '0'.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string link = "?n=";
  for (const char c : jobId) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      link += c;
    } else {
      link += '%';
      link += kHex[byte >> 4];
      link += kHex[byte & 0xF];
    }
  }
  return link;
}

Attributes nodeAttributes(const node& job) {
  Attributes attributes;
  attributes.set("shape", "box");
  if (job.disable) attributes.set("fillcolor", "gray").set("style", "filled");
  // A dataflow links only when it has a for-each-row workflow, matching which dataflows get a
  // diagram.
  const bool linked = job.jobType == kJobGroup || job.jobType == kLoop ||
                      (job.jobType == kDataflow && !job.workflow.empty());
  if (linked) attributes.set("fontcolor", "blue").set("href", diagramLink(job.id));
  // set() replaces "box" in place, so the shape stays the first attribute.
  if (job.jobType == kJobGroup) attributes.set("shape", "folder");
  if (job.jobType == kLoop) attributes.set("shape", "doubleoctagon");
  return attributes;
}

std::string nameOf(const package::jobsConfig& job) {
  return job.name.empty() ? job.id : job.name;
}

// The workflow a group, loop or dataflow runs inside itself.
const std::string& innerWorkflowOf(const package::jobsConfig& job) {
  // A static empty string lets jobs of other types return a reference too.
  static const std::string kNone;
  if (job.type == kJobGroup || job.type == kLoop) return job.exec_workflow;
  if (job.type == kDataflow) return job.foreach_row.exec_workflow;
  return kNone;
}

std::string_view diagramTitlePrefix(std::string_view jobType) {
  if (jobType == kJobGroup) return "Group: ";
  if (jobType == kLoop) return "Bucle: ";
  if (jobType == kDataflow) return "For each row workflow: ";
  return {};
}

}  // namespace

WorkflowGraph::WorkflowGraph(const std::vector<package::jobsConfig>& jobs) {
  for (const auto& job : jobs) {
    // A later job with the same ID replaces the earlier node.
    nodes_.insert_or_assign(job.id, node{
                                        .id = job.id,
                                        .name = nameOf(job),
                                        .jobType = job.type,
                                        .workflow = innerWorkflowOf(job),
                                        .disable = job.disable,
                                        .workflowSuccess = job.event_success.exec_workflow,
                                        .workflowCompletion = job.event_completion.exec_workflow,
                                        .workflowError = job.event_error.exec_workflow,
                                        .successDisabled = job.event_success.disable,
                                        .completionDisabled = job.event_completion.disable,
                                        .errorDisabled = job.event_error.disable,
                                    });
  }
}

std::string WorkflowGraph::dotText(std::string_view workflow) {
  // Marks from the previous diagram are cleared because the same nodes serve every diagram.
  for (auto& [id, job] : nodes_) {
    job.useNode = false;
    job.calledBy.clear();
  }
  expanded_.clear();
  // An empty source gives the first stage no incoming edges.
  getNodes(workflow, {}, {});
  return drawGraph();
}

void WorkflowGraph::getNodes(std::string_view workflow, std::string_view sourceJobId,
                             std::string_view color) {
  // The first stage follows the source job; every later stage follows all
  // jobs of the stage before it.
  std::string_view source = sourceJobId;
  std::string_view stageColor = color;
  // For "a,b:c" from job s in green, a and b get green edges from s. Then c gets uncoloured edges
  // from both a and b, because the colour belongs to the first stage only.
  forEachPart(workflow, ":", [&](std::string_view stage) {
    forEachPart(stage, ",",
                [&](std::string_view jobId) { populateNodes(jobId, source, stageColor); });
    source = stage;
    stageColor = {};
  });
}

void WorkflowGraph::populateNodes(std::string_view jobId, std::string_view source,
                                  std::string_view color) {
  const auto found = nodes_.find(jobId);
  // IDs that name no job, including empty parts, are skipped without an edge.
  if (found == nodes_.end()) return;
  node& job = found->second;
  job.useNode = true;
  forEachPart(source, ":,", [&](std::string_view sourceId) {
    const auto from = nodes_.find(sourceId);
    if (from == nodes_.end()) return;
    const std::string& fromName = from->second.name;
    // Only one edge is kept per source name. If a source reaches the job in green and later in
    // red, only green is drawn.
    for (const edge& known : job.calledBy) {
      if (known.from == fromName) return;
    }
    job.calledBy.push_back(
        edge{.from = fromName, .color = std::string(color), .label = std::string(labelFor(color))});
  });
  // Events are expanded even when the job was already marked; getEvents itself stops repeats.
  getEvents(job);
}

void WorkflowGraph::getEvents(const node& job) {
  // Without this check, event workflows that lead back to one another would recurse forever.
  if (!expanded_.insert(job.id).second) return;
  if (!job.workflowSuccess.empty() && !job.successDisabled) {
    getNodes(job.workflowSuccess, job.id, "green");
  }
  if (!job.workflowError.empty() && !job.errorDisabled) getNodes(job.workflowError, job.id, "red");
  if (!job.workflowCompletion.empty() && !job.completionDisabled) {
    getNodes(job.workflowCompletion, job.id, "blue");
  }
}

std::string WorkflowGraph::drawGraph() const {
  DotGraph graph("G");
  for (const auto& [id, job] : nodes_) {
    if (job.useNode) graph.addNode(job.name, nodeAttributes(job));
  }
  for (const auto& [id, job] : nodes_) {
    if (!job.useNode) continue;
    for (const edge& from : job.calledBy) {
      // A node name is added to the graph only once, so this keeps each edge's source a drawn
      // node.
      if (!graph.hasNode(from.from)) continue;
      Attributes attributes;
      if (!from.label.empty()) attributes.set("label", from.label);
      // An uncoloured edge joins one stage to the next and is drawn thick; event edges take their
      // colour instead.
      if (from.color.empty()) {
        attributes.set("penwidth", "3");
      } else {
        attributes.set("color", from.color);
      }
      graph.addEdge(from.from, job.name, std::move(attributes));
    }
  }
  return graph.text();
}

std::vector<workflows> innerWorkflows(const std::vector<package::jobsConfig>& jobs) {
  std::vector<workflows> diagrams;
  for (const auto& job : jobs) {
    const std::string_view prefix = diagramTitlePrefix(job.type);
    const std::string& workflow = innerWorkflowOf(job);
    // Every group and loop has a diagram; a dataflow only with a for-each-row workflow.
    if (prefix.empty() || (job.type == kDataflow && workflow.empty())) continue;
    diagrams.push_back({job.id, std::string(prefix) + nameOf(job), workflow});
  }
  return diagrams;
}

}  // namespace korvel::graph
