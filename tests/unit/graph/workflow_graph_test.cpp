/*
 * Tests WorkflowGraph and innerWorkflows. WorkflowGraph turns a list of jobs plus a workflow
 * string into DOT text. innerWorkflows lists the group, loop and for-each-row workflows that get
 * diagrams of their own. In a workflow string, commas separate the jobs of one stage and colons
 * separate stages that run one after another. Helper functions build jobs with event workflows,
 * and bodyLines keeps only the node and edge lines so tests can compare them in order.
 */
#include "graph/workflow_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::graph {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

package::jobsConfig job(std::string id, std::string type = "delay") {
  package::jobsConfig j;
  j.id = std::move(id);
  j.type = std::move(type);
  return j;
}

package::jobsConfig withError(package::jobsConfig j, std::string workflow, bool disable = false) {
  // Assigning the whole error event also sets disable, which is false unless the caller passes
  // true.
  j.event_error = {.exec_workflow = std::move(workflow), .disable = disable};
  return j;
}

package::jobsConfig withSuccess(package::jobsConfig j, std::string workflow) {
  j.event_success.exec_workflow = std::move(workflow);
  return j;
}

// The node and edge lines of a DOT text, in order.
std::vector<std::string> bodyLines(const std::string& dot) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < dot.size()) {
    const std::size_t end = dot.find('\n', start);
    const std::string line = dot.substr(start, end - start);
    // Only tab-indented lines count, which drops the digraph header and the closing brace; the tab
    // itself is stripped.
    if (!line.empty() && line[0] == '\t') lines.push_back(line.substr(1));
    start = end + 1;
  }
  return lines;
}

TEST(WorkflowGraph, StagesFollowOneAnotherWithThickEdges) {
  WorkflowGraph graph({job("a"), job("b"), job("c")});
  const std::string dot = graph.dotText("a,b:c");
  // The first 15 characters are the header with its quoted graph name, followed by the tab of the
  // first body line.
  EXPECT_EQ(dot.substr(0, 15), "digraph \"G\" {\n\t");
  // Nodes come first, sorted by label. Then comes one thick edge from each job of a stage to each
  // job of the next stage, so a,b:c gives two edges into c.
  EXPECT_EQ(bodyLines(dot), (std::vector<std::string>{
                                "\"a\" [shape=\"box\"];",
                                "\"b\" [shape=\"box\"];",
                                "\"c\" [shape=\"box\"];",
                                "\"a\" -> \"c\" [penwidth=\"3\"];",
                                "\"b\" -> \"c\" [penwidth=\"3\"];",
                            }));
}

// Groups, loops and dataflows that have a for-each-row workflow link to their own diagram through
// ?n= followed by the URL-encoded id. The rows link is kept even though its for-each-row event has
// disable set. A dataflow without such a workflow is a plain box.
TEST(WorkflowGraph, GroupLoopAndForEachRowNodesLinkToTheirDiagrams) {
  auto group = job("grp", "jobsgroup");
  group.exec_workflow = "a";
  auto loop = job("loop", "bucle");
  loop.exec_workflow = "a:b";
  auto rows = job("rows", "dataflow");
  rows.foreach_row = {.exec_workflow = "b", .disable = true};
  auto plain = job("plain", "dataflow");
  auto odd = job("odd id&x", "jobsgroup");
  WorkflowGraph graph({group, loop, rows, plain, odd, job("a"), job("b")});

  const auto lines = bodyLines(graph.dotText("grp,loop,rows,plain,odd id&x"));
  EXPECT_THAT(lines,
              ::testing::IsSupersetOf({
                  "\"grp\" [shape=\"folder\", fontcolor=\"blue\", href=\"?n=grp\"];",
                  "\"loop\" [shape=\"doubleoctagon\", fontcolor=\"blue\", href=\"?n=loop\"];",
                  "\"rows\" [shape=\"box\", fontcolor=\"blue\", href=\"?n=rows\"];",
                  "\"plain\" [shape=\"box\"];",
                  "\"odd id&x\" [shape=\"folder\", fontcolor=\"blue\", href=\"?n=odd%20id%26x\"];",
              }));
  // The inner jobs belong to the inner diagrams only.
  EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("\"a\""))));

  // The result gives id, title and workflow for each job that owns an inner diagram, in job order.
  // plain has no inner workflow and is left out.
  EXPECT_EQ(innerWorkflows({group, loop, rows, plain}),
            (std::vector<workflows>{{"grp", "Group: grp", "a"},
                                    {"loop", "Bucle: loop", "a:b"},
                                    {"rows", "For each row workflow: rows", "b"}}));
  // The inner workflow a:b is then drawn as an ordinary diagram of its own.
  EXPECT_EQ(bodyLines(graph.dotText("a:b")),
            (std::vector<std::string>{"\"a\" [shape=\"box\"];", "\"b\" [shape=\"box\"];",
                                      "\"a\" -> \"b\" [penwidth=\"3\"];"}));
}

TEST(WorkflowGraph, EventWorkflowsHangOffTheirJobWithColouredLabelledEdges) {
  // Success, error and completion each add a labelled edge in their own colour to the first stage
  // of their workflow. The later stages of the error workflow, here y, are then drawn with thick
  // stage edges as usual.
  auto a = withError(withSuccess(job("a"), "s"), "x:y");
  a.event_completion.exec_workflow = "done";
  WorkflowGraph graph({a, job("s"), job("x"), job("y"), job("done")});
  EXPECT_THAT(bodyLines(graph.dotText("a")),
              ::testing::IsSupersetOf({
                  "\"a\" -> \"s\" [label=\"   (on success)  \", color=\"green\"];",
                  "\"a\" -> \"x\" [label=\"   (on error)  \", color=\"red\"];",
                  "\"a\" -> \"done\" [label=\"   (on completion)  \", color=\"blue\"];",
                  "\"x\" -> \"y\" [penwidth=\"3\"];",
              }));
}

TEST(WorkflowGraph, DisabledJobIsGreyAndDisabledEventIsNotDrawn) {
  // The disabled error event is not drawn, so neither its edge nor the x node appears. The
  // disabled job itself is only filled grey.
  auto off = withError(job("off"), "x", /*disable=*/true);
  off.disable = true;
  WorkflowGraph graph({off, job("x")});
  EXPECT_EQ(
      bodyLines(graph.dotText("off")),
      (std::vector<std::string>{"\"off\" [shape=\"box\", fillcolor=\"gray\", style=\"filled\"];"}));
}

// A job is drawn under its name when it has one. So first and second become the single node Load,
// and the two stage edges to them merge into one.
TEST(WorkflowGraph, JobsOfOneNameAreOneNode) {
  auto first = job("first");
  first.name = "Load";
  auto second = job("second");
  second.name = "Load";
  WorkflowGraph graph({job("start"), first, second});
  EXPECT_EQ(bodyLines(graph.dotText("start:first,second")),
            (std::vector<std::string>{"\"Load\" [shape=\"box\"];", "\"start\" [shape=\"box\"];",
                                      "\"start\" -> \"Load\" [penwidth=\"3\"];"}));
}

TEST(WorkflowGraph, EventsLeadingBackAreLinkedButNotExpandedAgain) {
  // A job whose error event runs itself, and a success cycle across jobs.
  WorkflowGraph graph({withError(job("retry"), "retry"), withSuccess(job("ping"), "pong"),
                       withSuccess(job("pong"), "ping")});
  // Every event edge is drawn, including edges back to a job already shown, but each job is
  // expanded only once. So the ping-pong cycle ends after one round, and retry's error event loops
  // onto itself.
  EXPECT_EQ(bodyLines(graph.dotText("retry:ping")),
            (std::vector<std::string>{
                "\"ping\" [shape=\"box\"];",
                "\"pong\" [shape=\"box\"];",
                "\"retry\" [shape=\"box\"];",
                "\"retry\" -> \"ping\" [penwidth=\"3\"];",
                "\"pong\" -> \"ping\" [label=\"   (on success)  \", color=\"green\"];",
                "\"ping\" -> \"pong\" [label=\"   (on success)  \", color=\"green\"];",
                "\"retry\" -> \"retry\" [label=\"   (on error)  \", color=\"red\"];",
            }));
}

TEST(WorkflowGraph, UnknownJobIdsAreSkipped) {
  WorkflowGraph graph({withError(job("a"), "ghost:b"), job("b")});
  // The unknown start job nobody is dropped. a's error workflow begins with the unknown ghost, so
  // no event edge is drawn, yet b in its next stage still appears as a node.
  EXPECT_EQ(bodyLines(graph.dotText("nobody:a")),
            (std::vector<std::string>{"\"a\" [shape=\"box\"];", "\"b\" [shape=\"box\"];"}));
}

TEST(WorkflowGraph, NamesAreQuotedForDot) {
  auto odd = job("odd");
  odd.name = "say \"hi\" \\";
  WorkflowGraph graph({odd});
  // Double quotes and backslashes in a name are each preceded by a backslash inside the quoted DOT
  // ID.
  EXPECT_EQ(bodyLines(graph.dotText("odd")),
            (std::vector<std::string>{"\"say \\\"hi\\\" \\\\\" [shape=\"box\"];"}));
}

}  // namespace
}  // namespace korvel::graph
