/*
 * Tests decodePackageConfig, which turns the Node tree produced by decodeToml, decodeYaml or
 * decodeJson into a packageConfig. The fixtures in all three formats must give one identical
 * hand-built model. The other tests pin down error paths and wording, typing of YAML scalars,
 * header text, nulls, unknown keys, empty documents and duplicate keys.
 */
#include "package/decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures.h"
#include "package/document.h"

namespace korvel::package {
namespace {

using Decoder = std::function<PlainResult<Node>(std::string_view)>;

PlainResult<packageConfig> decodeWith(const Decoder& decoder, std::string_view content) {
  auto document = decoder(content);
  // The syntax: prefix separates a parse failure from a model failure in the messages that tests
  // compare.
  if (!document) return PlainFail("syntax: " + document.error());
  return decodePackageConfig(*document);
}

// What fixtures/package.{toml,yaml,json} hold.
packageConfig expectedPackage() {
  // Fields not set here must decode to their defaults in every fixture, because the comparison
  // covers the whole model.
  packageConfig p;
  p.exec_workflow = "extract:load,notify";
  p.env_file_path = ".env";
  p.gc_percent = 50;
  p.num_cpu = 2;
  p.log.file_path = "run.log";
  p.log.truncate_file = true;
  p.log.enable = true;
  p.log.hide_cli_output_var = "HIDE";

  // Expressions and datetime formats are kept as plain text, so decoding neither evaluates nor
  // parses them.
  p.variables = {
      vars::VarsConfig{.Name = "limit", .Type = "int", .Value = "10"},
      vars::VarsConfig{.Name = "started",
                       .Type = "datetime",
                       .Value = "2024-01-02",
                       .DatetimeFormat = "2006-01-02"},
      vars::VarsConfig{.Name = "HOME", .Type = "string", .IsOSEnv = true},
      vars::VarsConfig{
          .Name = "shout", .Type = "string", .Value = "toUpper('x')", .Expression = true},
  };

  connection::ConnectionsConfig db;
  db.id = "db";
  db.type = "pgsql";
  db.host = "localhost";
  db.port = 5432;
  db.username_var = "DB_USER";
  // Encrypted values are expected exactly as stored, so decoding does not change them.
  db.password_encrypted = "QUJD";
  db.database = "sales";
  connection::ConnectionsConfig out;
  out.id = "out";
  out.type = "fixed-width";
  out.path = "out.txt";
  out.row_delimiter = "CRLF";
  out.columns_len = {10, 5, 20};
  connection::ConnectionsConfig api;
  api.id = "api";
  api.type = "http";
  api.url_var = "API_URL";
  api.timeout = 30;
  api.headers = {{"Accept", "application/json"}, {"X-Trace", "on"}};
  connection::ConnectionsConfig s3;
  s3.id = "s3";
  s3.type = "aws";
  s3.region = "eu-west-1";
  s3.access_key_id_encrypted = "QUtJ";
  s3.secret_access_key_encrypted_var = "SECRET";
  p.connections = {db, out, api, s3};

  jobsConfig load;
  load.id = "load";
  load.type = "dataflow";
  load.omit_rows = 1;
  load.source_config = {
      .connection_id = "db", .query = "select * from t", .has_wrong_number_fields = true};
  load.destination_config.connection_id = "out";
  load.destination_config.batch_insert = true;
  load.destination_config.rows_per_batch = 500;
  // eol holds the two line-ending characters while eol_var names a variable; the model keeps both
  // side by side.
  load.destination_config.eol = "\r\n";
  load.destination_config.eol_var = "EOL";
  load.mapping = {
      dataflowMapping{.column_source = "id", .column_destination = "ID", .trim_space = true},
      dataflowMapping{.column_source = "toUpper(mapping.string.0)",
                      .column_destination = "UP",
                      .source_json_array_index = 2,
                      .omit = true,
                      .source_is_expression = true},
  };
  // skip and dataflow_skip are separate tables, each with a rule or rule variable and a disable
  // flag or disable variable.
  load.skip = {.rule = "mapping.int.0 > 10", .disable_var = "SKIP_OFF"};
  load.dataflow_skip = {.rule_var = "RULE", .disable = true};
  load.foreach_row = {.exec_workflow = "notify"};
  load.event_error = {.exec_workflow = "cleanup"};

  jobsConfig extract;
  extract.id = "extract";
  extract.name = "Extract files";
  extract.type = "process";
  extract.ignore_error = true;
  extract.process_path = "tool.exe";
  extract.arguments = {"-v", "--out=x y"};
  extract.arguments_var = {"A1"};
  extract.timeout = 60;
  extract.expected_code = 3;
  extract.save_output = true;
  extract.event_success = {.exec_workflow = "notify", .disable = true};

  jobsConfig notify;
  notify.id = "notify";
  notify.type = "httprequest";
  notify.os = "windows,linux";
  notify.exec_condition = "true";
  notify.connection_id = "api";
  notify.request_type = "POST";
  notify.request_body = R"({"ok": true})";
  notify.expected_status_code = 201;
  notify.headers = {{"Content-Type", "text/plain"}, {"X-Id", "7"}};

  p.jobs = {load, extract, notify};
  return p;
}

// Every decoder must produce exactly the same model. A field that one format misses or names
// differently therefore fails here.
TEST(DecodePackageConfig, SamePackageInEveryFormatGivesTheSameModel) {
  const struct {
    const char* file;
    Decoder decoder;
  } formats[] = {
      {"package.toml", decodeToml},
      {"package.yaml", decodeYaml},
      {"package.json", decodeJson},
  };
  const packageConfig expected = expectedPackage();
  for (const auto& format : formats) {
    const auto decoded = decodeWith(format.decoder, fixtures::fixtureText(format.file));
    ASSERT_TRUE(decoded) << format.file << ": " << decoded.error();
    EXPECT_EQ(*decoded, expected) << format.file;
  }
}

// Each message names the path to the value, with array indices and table keys, plus the kind
// expected and the kind found. A top-level array is reported at document. In JSON an integer too
// large for 64 bits is reported as a float, while YAML reports it as an integer beyond 64 bits.
// YAML hex, on and yes stay strings.
TEST(DecodePackageConfig, ValuesOfTheWrongKindNameTheirPath) {
  const struct {
    Decoder decoder;
    const char* content;
    const char* message;
  } cases[] = {
      {decodeJson, R"({"jobs": [{"id": "a"}, {"timeout": "5"}]})",
       "jobs[1].timeout: expected an integer, found a string"},
      {decodeJson, R"({"jobs": [{"timeout": 5.0}]})",
       "jobs[0].timeout: expected an integer, found a float"},
      {decodeJson, R"({"jobs": [{"timeout": 18446744073709551615}]})",
       "jobs[0].timeout: expected an integer, found a float"},
      {decodeJson, R"({"num_cpu": true})", "num_cpu: expected an integer, found a boolean"},
      {decodeJson, R"({"exec_workflow": 5})", "exec_workflow: expected a string, found an integer"},
      {decodeJson, R"({"jobs": [{"arguments": ["a", 1]}]})",
       "jobs[0].arguments[1]: expected a string, found an integer"},
      {decodeJson, R"({"jobs": [{"headers": {"a": [1]}}]})",
       "jobs[0].headers.a: expected a string, found an array"},
      {decodeJson, R"({"jobs": [{"disable": "true"}]})",
       "jobs[0].disable: expected a boolean, found a string"},
      {decodeJson, R"({"log": "x"})", "log: expected a table, found a string"},
      {decodeJson, R"({"jobs": {"id": "a"}})", "jobs: expected an array, found a table"},
      {decodeJson, R"([1])", "document: expected a table, found an array"},
      {decodeToml, "exec_workflow = 1979-05-27",
       "exec_workflow: expected a string, found a date-time"},
      {decodeToml, "[[connections]]\ncolumns_len = [1, \"2\"]",
       "connections[0].columns_len[1]: expected an integer, found a string"},
      {decodeToml, "[[jobs]]\nmapping = [{omit = 1}]",
       "jobs[0].mapping[0].omit: expected a boolean, found an integer"},
      {decodeToml, "[[variables]]\nvalue = 10",
       "variables[0].value: expected a string, found an integer"},
      {decodeYaml, "jobs:\n  - timeout: \"5\"",
       "jobs[0].timeout: expected an integer, found a string"},
      {decodeYaml, "jobs:\n  - timeout: 5.5",
       "jobs[0].timeout: expected an integer, found a float"},
      {decodeYaml, "jobs:\n  - timeout: 0x10",
       "jobs[0].timeout: expected an integer, found a string"},
      {decodeYaml, "jobs:\n  - timeout: 99999999999999999999",
       "jobs[0].timeout: expected an integer, found an integer beyond 64 bits"},
      {decodeYaml, "jobs:\n  - disable: yes",
       "jobs[0].disable: expected a boolean, found a string"},
      {decodeYaml, "jobs:\n  - disable: 1",
       "jobs[0].disable: expected a boolean, found an integer"},
      {decodeYaml, "jobs:\n  - disable: 'true'",
       "jobs[0].disable: expected a boolean, found a string"},
      {decodeYaml, "exec_workflow: [a]", "exec_workflow: expected a string, found an array"},
      {decodeYaml, "jobs:\n  - skip: on", "jobs[0].skip: expected a table, found a string"},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeWith(c.decoder, c.content);
    ASSERT_FALSE(decoded) << c.content;
    EXPECT_EQ(decoded.error(), c.message) << c.content;
  }
}

// Plain YAML scalars take the type of their field. A string field keeps the text as written, such
// as 123, true or 1.5. Integers accept a sign and leading zeros, so 007 is 7. Booleans accept
// FALSE and True. In a string list, ~ becomes empty text.
TEST(DecodePackageConfig, YamlPlainScalarsTakeTheKindOfTheirField) {
  const auto decoded = decodeWith(decodeYaml, R"(
num_cpu: +7
gc_percent: -3
exec_workflow: 123
jobs:
  - id: true
    name: 1.5
    disable: FALSE
    ignore_error: True
    timeout: 007
    arguments: [1, true, ~, x]
    headers: {n: 1, b: false}
)");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->num_cpu, 7);
  EXPECT_EQ(decoded->gc_percent, -3);
  EXPECT_EQ(decoded->exec_workflow, "123");
  ASSERT_EQ(decoded->jobs.size(), 1u);
  const jobsConfig& job = decoded->jobs[0];
  EXPECT_EQ(job.id, "true");
  EXPECT_EQ(job.name, "1.5");
  EXPECT_FALSE(job.disable);
  EXPECT_TRUE(job.ignore_error);
  EXPECT_EQ(job.timeout, 7);
  EXPECT_EQ(job.arguments, (std::vector<std::string>{"1", "true", "", "x"}));
  EXPECT_EQ(job.headers, (std::map<std::string, std::string>{{"n", "1"}, {"b", "false"}}));
}

// Scalar header values of any kind become their text, so 1, 2.5 and true are read the same way in
// TOML and JSON.
TEST(DecodePackageConfig, HeaderValuesBecomeTheirText) {
  const struct {
    Decoder decoder;
    const char* text;
  } cases[] = {
      {decodeToml, "[[jobs]]\nheaders = {n = 1, f = 2.5, b = true, s = \"x\"}\n"},
      {decodeJson, R"({"jobs": [{"headers": {"n": 1, "f": 2.5, "b": true, "s": "x"}}]})"},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeWith(c.decoder, c.text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->jobs.at(0).headers,
              (std::map<std::string, std::string>{{"n", "1"}, {"f", "2.5"}, {"b", "true"}, {"s", "x"}}));
  }
}

// A null value, including YAML's empty value, leaves the field at its default, even for tables
// such as log or skip. Keys the model does not know are skipped together with any nested content.
TEST(DecodePackageConfig, NullsLeaveDefaultsAndUnknownKeysAreIgnored) {
  const struct {
    Decoder decoder;
    const char* content;
  } cases[] = {
      {decodeJson,
       R"({"exec_workflow": null, "num_cpu": null, "log": null, "other": [1, {"x": 2}],
           "jobs": [{"id": "a", "timeout": null, "disable": null, "skip": null, "unknown": 5}]})"},
      {decodeYaml,
       "exec_workflow: ~\nnum_cpu:\nlog: null\nother: [1, {x: 2}]\n"
       "jobs:\n  - id: a\n    timeout: Null\n    disable: NULL\n    skip:\n    unknown: 5\n"},
      {decodeToml, "other = [1, { x = 2 }]\n[[jobs]]\nid = \"a\"\nunknown = 5\n"},
  };
  packageConfig expected;
  expected.jobs.push_back(jobsConfig{.id = "a"});
  for (const auto& c : cases) {
    const auto decoded = decodeWith(c.decoder, c.content);
    ASSERT_TRUE(decoded) << c.content << ": " << decoded.error();
    EXPECT_EQ(*decoded, expected) << c.content;
  }
}

// A comment-only TOML or YAML file, an empty JSON object and JSON null all decode to a default
// package.
TEST(DecodePackageConfig, EmptyDocumentsGiveAnEmptyPackage) {
  for (const auto& [decoder, content] : {std::pair<Decoder, const char*>{decodeToml, "# nothing\n"},
                                         {decodeYaml, "# nothing\n"},
                                         {decodeJson, "{}"},
                                         {decodeJson, "null"}}) {
    const auto decoded = decodeWith(decoder, content);
    ASSERT_TRUE(decoded) << content;
    EXPECT_EQ(*decoded, packageConfig{}) << content;
  }
}

// With a repeated key the last value wins, both at the JSON top level and inside a YAML flow
// mapping.
TEST(DecodePackageConfig, LaterDuplicateKeysWin) {
  const auto json = decodeWith(decodeJson, R"({"exec_workflow": "a", "exec_workflow": "b"})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->exec_workflow, "b");
  const auto yaml = decodeWith(decodeYaml, "jobs:\n  - headers: {h: 1, h: 2}\n");
  ASSERT_TRUE(yaml);
  EXPECT_EQ(yaml->jobs.at(0).headers.at("h"), "2");
}

}  // namespace
}  // namespace korvel::package
