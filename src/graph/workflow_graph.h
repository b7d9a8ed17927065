#pragma once

// The package's jobs as graph nodes, and the DOT graph of one workflow: its
// jobs, the stages that follow one another (thick edges) and the event
// workflows its jobs fire (coloured, labelled edges).

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/model.h"

namespace korvel::graph {

// An edge that ends at a node: `from` is the source node's name.
struct edge {
  std::string from;
  std::string color;
  std::string label;

  friend bool operator==(const edge&, const edge&) = default;
};

struct node {
  std::string id;
  std::string name;  // the job's name, or its ID when it has none
  std::string jobType;
  std::string workflow;  // the inner workflow of a group, loop or for-each-row dataflow
  bool disable = false;
  bool useNode = false;
  std::vector<edge> calledBy;
  std::string workflowSuccess;
  std::string workflowCompletion;
  std::string workflowError;
  bool successDisabled = false;
  bool completionDisabled = false;
  bool errorDisabled = false;
};

// One diagram of the page.
struct workflows {
  std::string id;
  std::string title;
  std::string workflow;

  friend bool operator==(const workflows&, const workflows&) = default;
};

class WorkflowGraph {
 public:
  // One node per job ID (a later job of the same ID replaces the earlier).
  explicit WorkflowGraph(const std::vector<package::jobsConfig>& jobs);

  // The DOT text of one workflow; job IDs that name no job are skipped.
  std::string dotText(std::string_view workflow);

 private:
  void getNodes(std::string_view workflow, std::string_view sourceJobId, std::string_view color);
  void populateNodes(std::string_view jobId, std::string_view source, std::string_view color);
  void getEvents(const node& job);
  std::string drawGraph() const;

  std::map<std::string, node, std::less<>> nodes_;
  // Jobs whose events are drawn in the diagram being built: an event that
  // leads back to one of them links to it but does not draw its events again.
  std::set<std::string, std::less<>> expanded_;
};

// The diagrams of the inner workflows, in package order: every job group
// ("Group: "), loop ("Bucle: ") and dataflow with a for-each-row workflow
// ("For each row workflow: ").
std::vector<workflows> innerWorkflows(const std::vector<package::jobsConfig>& jobs);

}  // namespace korvel::graph
