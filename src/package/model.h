/*
 * Declares the plain data that the package file decodes into: a packageConfig holding the log
 * settings, variables, connections and a list of jobsConfig, with each job embedding its event,
 * for-each-row, skip and dataflow records. Every struct has defaulted equality, so two values
 * compare equal only when every field does, nested records and lists included. The structs carry
 * no behaviour of their own; JobTables indexes the jobs and their workflows from them.
 */
#pragma once

// The package configuration as written in the package file. Field names are
// the file's key names, so a key and its field can be found by one search.
// Settings with a `_var` twin stay unresolved here; jobs resolve them when
// they run.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "connection/connections_config.h"
#include "vars/vars_config.h"

namespace korvel::package {

// The parsed command line; a copy travels with the package.
struct inputCommand {
  // The file that encryptPackage and decryptPackage read and then replace.
  std::string packagePath;
  std::string packageType;
  std::string execWorkflow;
  std::string envFile;
  // The defaulted equality compares this field like every other, so two commands that differ only
  // in it are unequal.
  std::string password;
  std::string graphFilePath;
  std::int64_t gcPercent = 0;
  std::int64_t numCPU = 0;
  // std::map keeps the variables sorted by name, whatever order they were given in.
  std::map<std::string, std::string> variables;

  friend bool operator==(const inputCommand&, const inputCommand&) = default;
};

struct logConfig {
  // Each setting of this record has a text `_var` twin, so variableTwins can report any of them
  // that is set.
  std::string file_path;
  std::string file_path_var;
  bool truncate_file = false;
  std::string truncate_file_var;
  bool enable = false;
  std::string enable_var;
  bool hide_cli_output = false;
  std::string hide_cli_output_var;

  friend bool operator==(const logConfig&, const logConfig&) = default;
};

// A workflow started after a job succeeds, fails or completes.
struct jobEventConfig {
  // JobTables keeps the event only when this is non-empty and disable is false, and it then checks
  // the workflow with CheckJobsID.
  std::string exec_workflow;
  // A disabled event's workflow is neither stored nor checked, whatever it contains.
  bool disable = false;

  friend bool operator==(const jobEventConfig&, const jobEventConfig&) = default;
};

// A workflow a dataflow runs after each row it writes.
struct jobForeachRowConfig {
  // Kept under the same rule as the events, but in JobTables' own for-each-row table.
  std::string exec_workflow;
  bool disable = false;

  friend bool operator==(const jobForeachRowConfig&, const jobForeachRowConfig&) = default;
};

struct dataflowSourceConfig {
  // Unlike the query and the query file path, the connection has no `_var` twin.
  std::string connection_id;
  std::string query;
  std::string query_var;
  std::string query_file_path;
  std::string query_file_path_var;
  bool has_wrong_number_fields = false;
  std::string has_wrong_number_fields_var;

  friend bool operator==(const dataflowSourceConfig&, const dataflowSourceConfig&) = default;
};

struct dataflowDestinationConfig {
  // Every setting but connection_id has a `_var` twin; in the struct, integers start at 0 and
  // booleans at false.
  std::string connection_id;
  std::string table;
  std::string table_var;
  bool ignore_row_error = false;
  std::string ignore_row_error_var;
  bool enable_log_row_error = false;
  std::string enable_log_row_error_var;
  std::int64_t rows_to_transfer = 0;
  std::string rows_to_transfer_var;
  bool batch_insert = false;
  std::string batch_insert_var;
  std::int64_t rows_per_batch = 0;
  std::string rows_per_batch_var;
  std::int64_t max_rows_per_sheet = 0;
  std::string max_rows_per_sheet_var;
  bool columns_name_in_first_row = false;
  std::string columns_name_in_first_row_var;
  std::string eol;
  std::string eol_var;
  bool fast_load = false;
  std::string fast_load_var;
  bool check_constrains = false;
  std::string check_constrains_var;
  bool fire_triggers = false;
  std::string fire_triggers_var;
  bool keep_nulls = false;
  std::string keep_nulls_var;
  bool table_lock = false;
  std::string table_lock_var;
  std::int64_t kilobytes_per_batch = 0;
  std::string kilobytes_per_batch_var;
  bool bulk_copy = false;
  std::string bulk_copy_var;

  friend bool operator==(const dataflowDestinationConfig&,
                         const dataflowDestinationConfig&) = default;
};

// One position of a dataflow row.
struct dataflowMapping {
  // The mapping record has no `_var` twins at all, so none of its keys are ever among the results
  // of variableTwins.
  std::string column_source;
  std::string column_destination;
  std::string source_datetime_format;
  std::string destination_datetime_format;
  std::string apply_expression;
  std::int64_t source_json_array_index = 0;
  bool omit = false;
  bool null_when_empty = false;
  bool destination_json_number_as_string = false;
  bool destination_json_bool_as_string = false;
  bool trim_space = false;
  bool destination_xml_cdata = false;
  bool source_xml_unescape = false;
  bool source_is_expression = false;
  bool source_is_variable = false;
  bool source_is_value = false;
  bool source_time_with_tz = false;

  friend bool operator==(const dataflowMapping&, const dataflowMapping&) = default;
};

struct jobSkipDataflowRule {
  // Used twice in jobsConfig, for skip and for dataflow_skip, so both keys take the same four
  // settings.
  std::string rule;
  std::string rule_var;
  bool disable = false;
  std::string disable_var;

  friend bool operator==(const jobSkipDataflowRule&, const jobSkipDataflowRule&) = default;
};

// One job. Every job type's keys live in this one record; a job reads the
// ones of its `type` and the rest stay empty.
struct jobsConfig {
  // Every type.
  std::string id;
  // id must be unique across the package, or building JobTables fails with 8113; JobTables fills
  // an empty name with the ID in its stored copy.
  std::string name;
  std::string type;
  bool disable = false;
  bool ignore_error = false;
  std::string os;
  std::string exec_condition;
  // JobTables loads the three events in the order error, success, completion, not in the order
  // they are declared here.
  jobEventConfig event_success;
  jobEventConfig event_error;
  jobEventConfig event_completion;

  // Keys shared by several types.
  std::string connection_id;
  std::string operation;
  std::string exec_workflow;
  std::string output_path;
  std::string output_path_var;
  bool save_output = false;
  std::string save_output_var;
  std::string file;
  std::string file_var;
  std::string local_file_path;
  std::string local_file_path_var;
  std::string remote_file_path;
  std::string remote_file_path_var;
  std::string local_directory;
  std::string local_directory_var;
  std::string remote_directory;
  std::string remote_directory_var;

  // dataflow
  dataflowSourceConfig source_config;
  dataflowDestinationConfig destination_config;
  // A vector, so mapping positions keep the file's order.
  std::vector<dataflowMapping> mapping;
  std::string mapping_file_path;
  std::string mapping_file_path_var;
  std::int64_t omit_rows = 0;
  std::string omit_rows_var;
  jobSkipDataflowRule skip;
  jobSkipDataflowRule dataflow_skip;
  // Besides the three events, the only workflow of a job that JobTables indexes.
  jobForeachRowConfig foreach_row;

  // query
  std::string query;
  std::string query_var;
  std::string query_file_path;
  std::string query_file_path_var;

  // process
  std::string process_path;
  std::string process_path_var;
  // arguments and its twin are both lists; variableTwins reports only text values, so a list twin
  // never appears among its results.
  std::vector<std::string> arguments;
  std::vector<std::string> arguments_var;
  std::int64_t timeout = 0;
  std::string timeout_var;
  std::int64_t expected_code = 0;
  std::string expected_code_var;
  std::string start_in;
  std::string start_in_var;

  // fileoperation
  std::string file_path;
  std::string file_path_var;
  std::string folder_path;
  std::string folder_path_var;
  std::string source_file_path;
  std::string source_file_path_var;
  std::string destination_file_path;
  std::string destination_file_path_var;
  bool overwrite_destination = false;
  std::string overwrite_destination_var;
  std::string source_folder_path;
  std::string source_folder_path_var;
  std::string destination_folder_path;
  std::string destination_folder_path_var;
  std::string permission;
  std::string permission_var;

  // compress, decompress
  std::vector<std::string> files;
  std::string files_var;
  std::string destination_file;
  std::string destination_file_var;
  std::string source_file;
  std::string source_file_var;
  std::string destination_path;
  std::string destination_path_var;

  // ftpoperation
  std::string new_name;
  std::string new_name_var;
  std::int64_t chunk_size_kb = 0;
  std::string chunk_size_kb_var;

  // s3operation
  std::string bucket;
  std::string bucket_var;

  // httprequest
  std::string request_type;
  std::string request_type_var;
  std::string request_body;
  std::string request_body_var;
  std::int64_t expected_status_code = 0;
  std::string expected_status_code_var;
  // The headers are a table while their twin is a single text.
  std::map<std::string, std::string> headers;
  std::string headers_var;

  // soaprequest
  std::string method;
  std::string method_var;
  std::vector<std::string> params;
  // Both params twins are lists, so, as with arguments_var, variableTwins never reports them.
  std::vector<std::string> params_var;
  std::vector<std::string> params_value;
  std::vector<std::string> params_value_var;

  // mail
  std::string display_name;
  std::string display_name_var;
  std::string from_email;
  std::string from_email_var;
  std::string to;
  std::string to_var;
  std::string cc;
  std::string cc_var;
  std::string bcc;
  std::string bcc_var;
  std::string reply_to;
  std::string reply_to_var;
  bool is_html = false;
  std::string is_html_var;
  std::string subject;
  std::string subject_var;
  std::string message_content;
  std::string message_content_var;
  std::vector<std::string> attachments;
  std::string attachments_var;
  std::vector<std::string> attachments_base64;
  std::string attachments_base64_var;
  std::vector<std::string> attachments_base64_names;
  std::string attachments_base64_names_var;
  std::vector<std::string> inlines;
  std::string inlines_var;
  std::vector<std::string> inlines_base64;
  std::string inlines_base64_var;
  std::vector<std::string> inlines_cid;
  std::string inlines_cid_var;
  std::vector<std::string> inlines_base64_cid;
  std::string inlines_base64_cid_var;
  bool attach_optional = false;
  std::string attach_optional_var;

  // delay
  std::int64_t duration = 0;
  std::string duration_var;
  std::string custom_duration;
  std::string custom_duration_var;

  // bucle
  std::int64_t init = 0;
  std::string init_var;
  std::int64_t end = 0;
  std::string end_var;
  bool infinite = false;
  std::string infinite_var;
  // No `counter` key exists, so counter_var is not a twin; variableTwins skips it even when it is
  // set.
  std::string counter_var;

  // updatevar, vartofile
  std::string variable;
  // variable and value have no `_var` twins.
  std::string value;

  friend bool operator==(const jobsConfig&, const jobsConfig&) = default;
};

// The whole package file.
struct packageConfig {
  std::string exec_workflow;
  std::string env_file_path;
  std::string connections_file_path;
  std::string connections_file_path_var;
  std::string variables_file_path;
  std::int64_t gc_percent = 0;
  std::int64_t num_cpu = 0;
  std::vector<vars::VarsConfig> variables;
  std::vector<connection::ConnectionsConfig> connections;
  // JobTables reads the jobs in this order, so the first faulty job in the file is the one
  // reported.
  std::vector<jobsConfig> jobs;
  logConfig log;

  // Not a key of the file: the command line that loaded the package.
  inputCommand inputCMD;

  // Equality includes inputCMD, so the same file loaded under two different command lines compares
  // unequal.
  friend bool operator==(const packageConfig&, const packageConfig&) = default;
};

}  // namespace korvel::package
