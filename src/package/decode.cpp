/*
 * Maps a parsed document tree onto the package records and, from the same field lists, builds a
 * table describing each key. Each record type has a visitFields that names its keys in order.
 * FieldReader runs that list against one table node and calls readField and readValue for each
 * field, which recurse into nested records and arrays and stop reporting after the first mismatch.
 * KeyCollector runs the same lists with a visitor that notes each key's type instead, and
 * packageRecords builds that table once and caches it. Integer and boolean fields also accept
 * unquoted strings whose text parses, which is how YAML plain scalars arrive.
 */
#include "package/decode.h"

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/value.h"
#include "package/key_table.h"

namespace korvel::package {
namespace {

// YAML leaves the type of plain scalars to the reader: these read them.

bool isPlainScalar(const Node& node) {
  // Only an unquoted string may be read as a number or a boolean, so a quoted "42" given to an
  // integer field is rejected.
  return node.kind() == Node::Kind::string && !node.quoted();
}

std::optional<bool> plainBoolean(std::string_view text) {
  // Only these three spellings per value count; "yes", "on" and "tRue" stay strings.
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

// from_chars takes a minus sign but not a plus sign.
std::string_view withoutPlusSign(std::string_view text) {
  // "+12" becomes "12". A lone "+" is kept because of the size check, and "+-3" is kept so that it
  // fails rather than turning into "-3".
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

bool isDecimalInteger(std::string_view text) {
  text = withoutPlusSign(text);
  // The sign is stripped only for the digit check: "-0" and "+5" pass, while "", "-", "--1" and
  // "1.0" fail.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::int64_t> plainInteger(std::string_view text) {
  if (!isDecimalInteger(text)) return std::nullopt;
  text = withoutPlusSign(text);
  std::int64_t value = 0;
  // Text made only of digits can still overflow. "9223372036854775808" gives result_out_of_range
  // and so nullopt, which plainScalarKind reports as an integer beyond 64 bits.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool looksFloating(std::string_view text) {
  text = withoutPlusSign(text);
  double value = 0;
  // The whole text must parse, so "1.5x" counts as a string. No field here reads a float, so this
  // only decides how a mismatch message names the value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The order matters because "12" would also parse as a double. "true" gives a boolean, "12" an
// integer, "1.5" a float and "abc" a string.
std::string_view plainScalarKind(std::string_view text) {
  if (plainBoolean(text)) return "a boolean";
  if (isDecimalInteger(text)) {
    return plainInteger(text) ? "an integer" : "an integer beyond 64 bits";
  }
  if (looksFloating(text)) return "a float";
  return "a string";
}

// Names what a value holds, for mismatch messages. Quoted text is always "a string", while
// unquoted text is named by what it would read as, so an integer field given an unquoted 20-digit
// number reports "found an integer beyond 64 bits".
std::string_view kindName(const Node& node) {
  switch (node.kind()) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return "a boolean";
    case Node::Kind::integer:
      return "an integer";
    case Node::Kind::floating:
      return "a float";
    case Node::Kind::string:
      return node.quoted() ? "a string" : plainScalarKind(node.text());
    case Node::Kind::datetime:
      return "a date-time";
    case Node::Kind::array:
      return "an array";
    case Node::Kind::table:
      return "a table";
  }
  // Reached only for a kind outside the enum.
  return "a value";
}

PlainStatus mismatch(const Node& node, std::string_view expected) {
  // An empty path means the root node, so a document whose root is an array reports "document:
  // expected a table, found an array".
  const std::string_view where =
      node.path().empty() ? std::string_view("document") : std::string_view(node.path());
  return PlainFail(fmt::format("{}: expected {}, found {}", where, expected, kindName(node)));
}

template <class T>
PlainStatus readField(const Node& node, T& field);

// Fills the fields a visitor names from the members of one table.
class FieldReader {
 public:
  // Holds a reference, so the table node must outlive the reader.
  explicit FieldReader(const Node& table) : table_(table) {}

  template <class T>
  void operator()(std::string_view key, T& field) {
    // Once a field has failed, later keys are skipped, so only the first error is kept, though the
    // visitFields list still runs to its end. A key missing from the table leaves its field at its
    // current value. Keys in the table that the list does not name are never looked at.
    if (!status_) return;
    if (const Node* value = table_.find(key)) status_ = readField(*value, field);
  }

  PlainStatus status() const { return status_; }

 private:
  const Node& table_;
  // Starts as success, since a default PlainStatus is what `return {}` yields elsewhere.
  PlainStatus status_;
};

// Field names are the key names; spelling them once keeps the two in step.
#define KORVEL_KEY(field) visit(#field, record.field)

// The order of each list is also the order of keys in the table KeyCollector builds. Each `_var`
// twin is a separate key with its own field.
template <class Visit>
void visitFields(logConfig& record, Visit&& visit) {
  KORVEL_KEY(file_path);
  KORVEL_KEY(file_path_var);
  KORVEL_KEY(truncate_file);
  KORVEL_KEY(truncate_file_var);
  KORVEL_KEY(enable);
  KORVEL_KEY(enable_var);
  KORVEL_KEY(hide_cli_output);
  KORVEL_KEY(hide_cli_output_var);
}

template <class Visit>
void visitFields(vars::VarsConfig& record, Visit&& visit) {
  // These field names differ from their keys, so the keys are spelled out here: the key "env"
  // fills IsOSEnv.
  visit("name", record.Name);
  visit("type", record.Type);
  visit("value", record.Value);
  visit("datetime_format", record.DatetimeFormat);
  visit("expression", record.Expression);
  visit("env", record.IsOSEnv);
}

template <class Visit>
void visitFields(connection::ConnectionsConfig& record, Visit&& visit) {
  // Each name is both the member of ConnectionsConfig and the document key; renaming a member
  // changes the accepted key.
  KORVEL_KEY(id);
  KORVEL_KEY(type);
  KORVEL_KEY(name);
  KORVEL_KEY(path);
  KORVEL_KEY(path_var);
  KORVEL_KEY(encoding);
  KORVEL_KEY(encoding_var);
  KORVEL_KEY(delimiter);
  KORVEL_KEY(delimiter_var);
  KORVEL_KEY(enclosure);
  KORVEL_KEY(enclosure_var);
  KORVEL_KEY(host);
  KORVEL_KEY(host_var);
  KORVEL_KEY(port);
  KORVEL_KEY(port_var);
  KORVEL_KEY(username);
  KORVEL_KEY(username_var);
  KORVEL_KEY(username_encrypted);
  KORVEL_KEY(username_encrypted_var);
  KORVEL_KEY(password);
  KORVEL_KEY(password_var);
  KORVEL_KEY(password_encrypted);
  KORVEL_KEY(password_encrypted_var);
  KORVEL_KEY(windows_auth);
  KORVEL_KEY(windows_auth_var);
  KORVEL_KEY(database);
  KORVEL_KEY(database_var);
  KORVEL_KEY(journal_mode);
  KORVEL_KEY(journal_mode_var);
  KORVEL_KEY(servicename);
  KORVEL_KEY(servicename_var);
  KORVEL_KEY(schema);
  KORVEL_KEY(schema_var);
  KORVEL_KEY(sheet_name);
  KORVEL_KEY(sheet_name_var);
  KORVEL_KEY(array_key);
  KORVEL_KEY(array_key_var);
  KORVEL_KEY(data_var);
  KORVEL_KEY(row_delimiter);
  KORVEL_KEY(row_delimiter_var);
  KORVEL_KEY(columns_len);
  KORVEL_KEY(row_name);
  KORVEL_KEY(row_name_var);
  KORVEL_KEY(root_name);
  KORVEL_KEY(root_name_var);
  KORVEL_KEY(connect_timeout);
  KORVEL_KEY(connect_timeout_var);
  KORVEL_KEY(send_timeout);
  KORVEL_KEY(send_timeout_var);
  KORVEL_KEY(url);
  KORVEL_KEY(url_var);
  KORVEL_KEY(timeout);
  KORVEL_KEY(timeout_var);
  KORVEL_KEY(headers);
  KORVEL_KEY(headers_var);
  KORVEL_KEY(auth_type);
  KORVEL_KEY(auth_type_var);
  KORVEL_KEY(encryption_type);
  KORVEL_KEY(encryption_type_var);
  KORVEL_KEY(skip_cert_verification);
  KORVEL_KEY(skip_cert_verification_var);
  KORVEL_KEY(region);
  KORVEL_KEY(region_var);
  KORVEL_KEY(access_key_id);
  KORVEL_KEY(access_key_id_var);
  KORVEL_KEY(access_key_id_encrypted);
  KORVEL_KEY(access_key_id_encrypted_var);
  KORVEL_KEY(secret_access_key);
  KORVEL_KEY(secret_access_key_var);
  KORVEL_KEY(secret_access_key_encrypted);
  KORVEL_KEY(secret_access_key_encrypted_var);
  KORVEL_KEY(endpoint);
  KORVEL_KEY(endpoint_var);
}

template <class Visit>
void visitFields(jobEventConfig& record, Visit&& visit) {
  KORVEL_KEY(exec_workflow);
  KORVEL_KEY(disable);
}

template <class Visit>
void visitFields(jobForeachRowConfig& record, Visit&& visit) {
  KORVEL_KEY(exec_workflow);
  KORVEL_KEY(disable);
}

template <class Visit>
void visitFields(dataflowSourceConfig& record, Visit&& visit) {
  KORVEL_KEY(connection_id);
  KORVEL_KEY(query);
  KORVEL_KEY(query_var);
  KORVEL_KEY(query_file_path);
  KORVEL_KEY(query_file_path_var);
  KORVEL_KEY(has_wrong_number_fields);
  KORVEL_KEY(has_wrong_number_fields_var);
}

template <class Visit>
void visitFields(dataflowDestinationConfig& record, Visit&& visit) {
  KORVEL_KEY(connection_id);
  KORVEL_KEY(table);
  KORVEL_KEY(table_var);
  KORVEL_KEY(ignore_row_error);
  KORVEL_KEY(ignore_row_error_var);
  KORVEL_KEY(enable_log_row_error);
  KORVEL_KEY(enable_log_row_error_var);
  KORVEL_KEY(rows_to_transfer);
  KORVEL_KEY(rows_to_transfer_var);
  KORVEL_KEY(batch_insert);
  KORVEL_KEY(batch_insert_var);
  KORVEL_KEY(rows_per_batch);
  KORVEL_KEY(rows_per_batch_var);
  KORVEL_KEY(max_rows_per_sheet);
  KORVEL_KEY(max_rows_per_sheet_var);
  KORVEL_KEY(columns_name_in_first_row);
  KORVEL_KEY(columns_name_in_first_row_var);
  KORVEL_KEY(eol);
  KORVEL_KEY(eol_var);
  KORVEL_KEY(fast_load);
  KORVEL_KEY(fast_load_var);
  KORVEL_KEY(check_constrains);
  KORVEL_KEY(check_constrains_var);
  KORVEL_KEY(fire_triggers);
  KORVEL_KEY(fire_triggers_var);
  KORVEL_KEY(keep_nulls);
  KORVEL_KEY(keep_nulls_var);
  KORVEL_KEY(table_lock);
  KORVEL_KEY(table_lock_var);
  KORVEL_KEY(kilobytes_per_batch);
  KORVEL_KEY(kilobytes_per_batch_var);
  KORVEL_KEY(bulk_copy);
  KORVEL_KEY(bulk_copy_var);
}

template <class Visit>
void visitFields(dataflowMapping& record, Visit&& visit) {
  KORVEL_KEY(column_source);
  KORVEL_KEY(column_destination);
  KORVEL_KEY(source_datetime_format);
  KORVEL_KEY(destination_datetime_format);
  KORVEL_KEY(apply_expression);
  KORVEL_KEY(source_json_array_index);
  KORVEL_KEY(omit);
  KORVEL_KEY(null_when_empty);
  KORVEL_KEY(destination_json_number_as_string);
  KORVEL_KEY(destination_json_bool_as_string);
  KORVEL_KEY(trim_space);
  KORVEL_KEY(destination_xml_cdata);
  KORVEL_KEY(source_xml_unescape);
  KORVEL_KEY(source_is_expression);
  KORVEL_KEY(source_is_variable);
  KORVEL_KEY(source_is_value);
  KORVEL_KEY(source_time_with_tz);
}

template <class Visit>
void visitFields(jobSkipDataflowRule& record, Visit&& visit) {
  KORVEL_KEY(rule);
  KORVEL_KEY(rule_var);
  KORVEL_KEY(disable);
  KORVEL_KEY(disable_var);
}

// One record holds the keys of every group listed below. A document fills only the keys it has,
// and the rest keep their defaults. Fields whose type is itself a record, or a vector of records,
// are read through the Record overloads and described as nested entries.
template <class Visit>
void visitFields(jobsConfig& record, Visit&& visit) {
  KORVEL_KEY(id);
  KORVEL_KEY(name);
  KORVEL_KEY(type);
  KORVEL_KEY(disable);
  KORVEL_KEY(ignore_error);
  KORVEL_KEY(os);
  KORVEL_KEY(exec_condition);
  KORVEL_KEY(event_success);
  KORVEL_KEY(event_error);
  KORVEL_KEY(event_completion);

  KORVEL_KEY(connection_id);
  KORVEL_KEY(operation);
  KORVEL_KEY(exec_workflow);
  KORVEL_KEY(output_path);
  KORVEL_KEY(output_path_var);
  KORVEL_KEY(save_output);
  KORVEL_KEY(save_output_var);
  KORVEL_KEY(file);
  KORVEL_KEY(file_var);
  KORVEL_KEY(local_file_path);
  KORVEL_KEY(local_file_path_var);
  KORVEL_KEY(remote_file_path);
  KORVEL_KEY(remote_file_path_var);
  KORVEL_KEY(local_directory);
  KORVEL_KEY(local_directory_var);
  KORVEL_KEY(remote_directory);
  KORVEL_KEY(remote_directory_var);

  KORVEL_KEY(source_config);
  KORVEL_KEY(destination_config);
  KORVEL_KEY(mapping);
  KORVEL_KEY(mapping_file_path);
  KORVEL_KEY(mapping_file_path_var);
  KORVEL_KEY(omit_rows);
  KORVEL_KEY(omit_rows_var);
  KORVEL_KEY(skip);
  KORVEL_KEY(dataflow_skip);
  KORVEL_KEY(foreach_row);

  KORVEL_KEY(query);
  KORVEL_KEY(query_var);
  KORVEL_KEY(query_file_path);
  KORVEL_KEY(query_file_path_var);

  KORVEL_KEY(process_path);
  KORVEL_KEY(process_path_var);
  KORVEL_KEY(arguments);
  KORVEL_KEY(arguments_var);
  KORVEL_KEY(timeout);
  KORVEL_KEY(timeout_var);
  KORVEL_KEY(expected_code);
  KORVEL_KEY(expected_code_var);
  KORVEL_KEY(start_in);
  KORVEL_KEY(start_in_var);

  KORVEL_KEY(file_path);
  KORVEL_KEY(file_path_var);
  KORVEL_KEY(folder_path);
  KORVEL_KEY(folder_path_var);
  KORVEL_KEY(source_file_path);
  KORVEL_KEY(source_file_path_var);
  KORVEL_KEY(destination_file_path);
  KORVEL_KEY(destination_file_path_var);
  KORVEL_KEY(overwrite_destination);
  KORVEL_KEY(overwrite_destination_var);
  KORVEL_KEY(source_folder_path);
  KORVEL_KEY(source_folder_path_var);
  KORVEL_KEY(destination_folder_path);
  KORVEL_KEY(destination_folder_path_var);
  KORVEL_KEY(permission);
  KORVEL_KEY(permission_var);

  KORVEL_KEY(files);
  KORVEL_KEY(files_var);
  KORVEL_KEY(destination_file);
  KORVEL_KEY(destination_file_var);
  KORVEL_KEY(source_file);
  KORVEL_KEY(source_file_var);
  KORVEL_KEY(destination_path);
  KORVEL_KEY(destination_path_var);

  KORVEL_KEY(new_name);
  KORVEL_KEY(new_name_var);
  KORVEL_KEY(chunk_size_kb);
  KORVEL_KEY(chunk_size_kb_var);

  KORVEL_KEY(bucket);
  KORVEL_KEY(bucket_var);

  KORVEL_KEY(request_type);
  KORVEL_KEY(request_type_var);
  KORVEL_KEY(request_body);
  KORVEL_KEY(request_body_var);
  KORVEL_KEY(expected_status_code);
  KORVEL_KEY(expected_status_code_var);
  KORVEL_KEY(headers);
  KORVEL_KEY(headers_var);

  KORVEL_KEY(method);
  KORVEL_KEY(method_var);
  KORVEL_KEY(params);
  KORVEL_KEY(params_var);
  KORVEL_KEY(params_value);
  KORVEL_KEY(params_value_var);

  KORVEL_KEY(display_name);
  KORVEL_KEY(display_name_var);
  KORVEL_KEY(from_email);
  KORVEL_KEY(from_email_var);
  KORVEL_KEY(to);
  KORVEL_KEY(to_var);
  KORVEL_KEY(cc);
  KORVEL_KEY(cc_var);
  KORVEL_KEY(bcc);
  KORVEL_KEY(bcc_var);
  KORVEL_KEY(reply_to);
  KORVEL_KEY(reply_to_var);
  KORVEL_KEY(is_html);
  KORVEL_KEY(is_html_var);
  KORVEL_KEY(subject);
  KORVEL_KEY(subject_var);
  KORVEL_KEY(message_content);
  KORVEL_KEY(message_content_var);
  KORVEL_KEY(attachments);
  KORVEL_KEY(attachments_var);
  KORVEL_KEY(attachments_base64);
  KORVEL_KEY(attachments_base64_var);
  KORVEL_KEY(attachments_base64_names);
  KORVEL_KEY(attachments_base64_names_var);
  KORVEL_KEY(inlines);
  KORVEL_KEY(inlines_var);
  KORVEL_KEY(inlines_base64);
  KORVEL_KEY(inlines_base64_var);
  KORVEL_KEY(inlines_cid);
  KORVEL_KEY(inlines_cid_var);
  KORVEL_KEY(inlines_base64_cid);
  KORVEL_KEY(inlines_base64_cid_var);
  KORVEL_KEY(attach_optional);
  KORVEL_KEY(attach_optional_var);

  KORVEL_KEY(duration);
  KORVEL_KEY(duration_var);
  KORVEL_KEY(custom_duration);
  KORVEL_KEY(custom_duration_var);

  KORVEL_KEY(init);
  KORVEL_KEY(init_var);
  KORVEL_KEY(end);
  KORVEL_KEY(end_var);
  KORVEL_KEY(infinite);
  KORVEL_KEY(infinite_var);
  KORVEL_KEY(counter_var);

  KORVEL_KEY(variable);
  KORVEL_KEY(value);
}

// The top of every package document; connections, variables and jobs are read as arrays of records
// through the vector overload.
template <class Visit>
void visitFields(packageConfig& record, Visit&& visit) {
  KORVEL_KEY(exec_workflow);
  KORVEL_KEY(env_file_path);
  KORVEL_KEY(connections_file_path);
  KORVEL_KEY(connections_file_path_var);
  KORVEL_KEY(variables_file_path);
  KORVEL_KEY(gc_percent);
  KORVEL_KEY(num_cpu);
  KORVEL_KEY(variables);
  KORVEL_KEY(connections);
  KORVEL_KEY(jobs);
  KORVEL_KEY(log);
}

#undef KORVEL_KEY

// A type counts as a record exactly when a visitFields overload accepts it with a FieldReader.
// This is what sends a struct to the table overloads of readValue and describeField instead of the
// scalar ones.
template <class R>
concept Record = requires(R& record, FieldReader& reader) {
  visitFields(record, reader);
};

// The name each record goes by in findings and in the reference.
constexpr std::string_view recordName(const packageConfig*) { return "package"; }
// The pointer parameter only selects an overload by static type, so no record is built. describe
// matches entries by this name, so two record types sharing a name would share one entry.
constexpr std::string_view recordName(const logConfig*) { return "log"; }
constexpr std::string_view recordName(const vars::VarsConfig*) { return "variable"; }
constexpr std::string_view recordName(const connection::ConnectionsConfig*) { return "connection"; }
constexpr std::string_view recordName(const jobsConfig*) { return "job"; }
constexpr std::string_view recordName(const jobEventConfig*) { return "event"; }
constexpr std::string_view recordName(const jobForeachRowConfig*) { return "foreach_row"; }
constexpr std::string_view recordName(const dataflowSourceConfig*) { return "source_config"; }
constexpr std::string_view recordName(const dataflowDestinationConfig*) {
  return "destination_config";
}
constexpr std::string_view recordName(const dataflowMapping*) { return "mapping"; }
constexpr std::string_view recordName(const jobSkipDataflowRule*) { return "skip"; }

// Builds the key table by running the decoder's field lists with a visitor
// that notes each key instead of reading it.
class KeyCollector {
 public:
  // The vector is owned by the caller and is filled as describe recurses.
  explicit KeyCollector(std::vector<std::unique_ptr<RecordKeys>>& records) : records_(records) {}

  template <Record R>
  const RecordKeys* describe() {
    // A record that appears in several places is described once, and every reference points to the
    // same entry.
    const std::string_view name = recordName(static_cast<const R*>(nullptr));
    for (const auto& known : records_) {
      if (known->name == name) return known.get();
    }
    // The entry is added before its fields are visited. A nested use of the same type therefore
    // finds it and stops instead of recursing, and packageConfig, described first, stays at the
    // front.
    auto& added = records_.emplace_back(std::make_unique<RecordKeys>());
    added->name = std::string(name);
    // Each entry is a unique_ptr, so its address stays fixed even when nested describe calls
    // reallocate records_. A reference to the vector element would dangle at that point, but this
    // pointer does not.
    RecordKeys* const keys = added.get();  // records_ may grow while we recurse
    // A default-built sample exists only so that visitFields has fields to bind; their values are
    // never read.
    R sample;
    visitFields(sample, [this, keys](std::string_view key, auto& field) {
      // The overload is chosen by the field's static type.
      KeyInfo info = describeField(field);
      info.name = std::string(key);
      keys->keys.push_back(std::move(info));
    });
    return keys;
  }

 private:
  // A field type with no matching overload does not compile, so a new field type needs both a
  // describeField and a readValue.
  KeyInfo describeField(const std::string&) { return {.type = KeyType::text}; }
  KeyInfo describeField(const std::int64_t&) { return {.type = KeyType::integer}; }
  KeyInfo describeField(const bool&) { return {.type = KeyType::boolean}; }
  KeyInfo describeField(const std::map<std::string, std::string>&) {
    return {.type = KeyType::textTable};
  }
  KeyInfo describeField(const std::vector<std::string>&) { return {.type = KeyType::textList}; }
  KeyInfo describeField(const std::vector<std::int64_t>&) {
    return {.type = KeyType::integerList};
  }
  template <Record R>
  KeyInfo describeField(const R&) {
    return {.type = KeyType::record, .record = describe<R>()};
  }
  template <Record R>
  KeyInfo describeField(const std::vector<R>&) {
    return {.type = KeyType::recordList, .record = describe<R>()};
  }

  std::vector<std::unique_ptr<RecordKeys>>& records_;
};

// Any string node is accepted, quoted or not, so an unquoted 42 becomes the text "42". An integer,
// float or boolean node is rejected.
PlainStatus readValue(const Node& node, std::string& out) {
  if (node.kind() != Node::Kind::string) return mismatch(node, "a string");
  out = node.text();
  return {};
}

PlainStatus readValue(const Node& node, std::int64_t& out) {
  // A native integer is taken as is. An unquoted string is parsed, so "+7" gives 7, while a quoted
  // "7" and a float node 7.0 are rejected.
  if (node.kind() == Node::Kind::integer) {
    out = node.integer();
    return {};
  }
  if (isPlainScalar(node)) {
    if (const auto value = plainInteger(node.text())) {
      out = *value;
      return {};
    }
  }
  return mismatch(node, "an integer");
}

PlainStatus readValue(const Node& node, bool& out) {
  // A native boolean is taken as is; otherwise only the six plain spellings of plainBoolean are
  // accepted.
  if (node.kind() == Node::Kind::boolean) {
    out = node.boolean();
    return {};
  }
  if (isPlainScalar(node)) {
    if (const auto value = plainBoolean(node.text())) {
      out = *value;
      return {};
    }
  }
  return mismatch(node, "a boolean");
}

PlainStatus readValue(const Node& node, std::map<std::string, std::string>& out) {
  // Member values that are arrays or tables fail through readField as "expected a string". A null
  // member skips readField's assignment and becomes an empty-string entry.
  if (node.kind() != Node::Kind::table) return mismatch(node, "a table");
  // Header tables may hold numbers and booleans; they travel as their text.
  std::map<std::string, std::string> entries;
  for (const Member& member : node.members()) {
    const Node& value = member.value;
    std::string text;
    switch (value.kind()) {
      case Node::Kind::integer: text = std::to_string(value.integer()); break;
      case Node::Kind::floating: text = formatFloat(value.floating()); break;
      case Node::Kind::boolean: text = value.boolean() ? "true" : "false"; break;
      default:
        if (auto status = readField(value, text); !status) return status;
    }
    // When a key appears twice, the later value wins.
    entries.insert_or_assign(member.key, std::move(text));
  }
  // out is replaced whole and only after every member succeeds, so a failure leaves the previous
  // map.
  out = std::move(entries);
  return {};
}

template <class T>
PlainStatus readValue(const Node& node, std::vector<T>& out) {
  if (node.kind() != Node::Kind::array) return mismatch(node, "an array");
  const Node::Array& items = node.items();
  // The elements are built first. A null item keeps its default, because readField skips nulls:
  // [1, null, 3] read as integers gives {1, 0, 3]. out changes only once every item is read.
  std::vector<T> values(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto status = readField(items[i], values[i]); !status) return status;
  }
  out = std::move(values);
  return {};
}

template <Record R>
PlainStatus readValue(const Node& node, R& out) {
  // A record is filled in place, so on failure out may hold the fields read before the bad one.
  if (node.kind() != Node::Kind::table) return mismatch(node, "a table");
  FieldReader reader(node);
  visitFields(out, reader);
  return reader.status();
}

template <class T>
PlainStatus readField(const Node& node, T& field) {
  // A null node leaves the field unchanged, the same as an absent key; a null root document
  // therefore yields a default packageConfig.
  if (node.isNull()) return {};
  return readValue(node, field);
}

}  // namespace

const std::vector<std::unique_ptr<RecordKeys>>& packageRecords() {
  // A function-local static: it is built on the first call, with initialisation safe across
  // threads, and shared by every later call.
  static const auto records = [] {
    std::vector<std::unique_ptr<RecordKeys>> collected;
    KeyCollector(collected).describe<packageConfig>();
    return collected;
  }();
  return records;
}

// The front entry is packageConfig's, because describe<packageConfig> adds its own entry before
// recursing into its fields.
const RecordKeys& packageKeys() { return *packageRecords().front(); }

// A linear search with exact, case-sensitive names that returns the first match, or nullptr when
// the key is unknown.
const KeyInfo* RecordKeys::find(std::string_view key) const {
  for (const KeyInfo& info : keys) {
    if (info.name == key) return &info;
  }
  return nullptr;
}

PlainResult<packageConfig> decodePackageConfig(const Node& document) {
  packageConfig package;
  // The document root must be a table or null; anything else fails with the root named "document".
  if (auto status = readField(document, package); !status) return PlainFail(status.error());
  return package;
}

}  // namespace korvel::package
