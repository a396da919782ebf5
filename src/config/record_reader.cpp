/*
 * Turns JSON into configuration records by walking one field table per record type. Each table
 * entry pairs a member name with a small function that reads the value and assigns it, and
 * read_record applies the table to an object or an array. The configuration's table calls the
 * provider and target readers through read_list, so nested records follow the same rules. The
 * first error ends the whole read and is passed up unchanged, without the path of the member it
 * came from.
 */
#include "config/record_reader.hpp"

#include <limits>
#include <span>

namespace vantrel::config {
namespace {

// Returns the bare error, which converts to a Result of whatever type the calling reader gives.
std::unexpected<std::string> invalid_type(const JsonValue& node, std::string_view expected) {
  return fail("invalid type: " + describe_json_value(node) + ", expected " +
              std::string(expected));
}

Result<std::string> read_text(const JsonValue& node) {
  if (!node.is_string()) return invalid_type(node, "a string");
  return node.get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const JsonValue& node) {
  // Null gives an empty optional, while an empty string is kept as a present, empty text.
  if (node.is_null()) return std::optional<std::string>();
  return read_text(node);
}

Result<std::uint16_t> read_port(const JsonValue& node) {
  constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
  // True for signed and unsigned integers alike; 22.0 is a floating-point number and is refused
  // here as a wrong type.
  if (!node.is_number_integer()) return invalid_type(node, "u16");
  // Each stored form is compared in its own type. 70000 is above 65535 and fails in the unsigned
  // branch; -1 fails the signed test, where reading it as unsigned first would have made it a huge
  // number.
  const bool in_range = node.is_number_unsigned() ? node.get<std::uint64_t>() <= kMax
                                                  : node.get<std::int64_t>() >= 0 &&
                                                        node.get<std::int64_t>() <= kMax;
  if (!in_range) return fail("invalid value: " + describe_json_value(node) + ", expected u16");
  // The range check has passed, so neither the unsigned read nor the narrowing can change the
  // value.
  return static_cast<std::uint16_t>(node.get<std::uint64_t>());
}

Result<std::optional<std::uint16_t>> read_optional_port(const JsonValue& node) {
  if (node.is_null()) return std::optional<std::uint16_t>();
  return read_port(node);
}

template <class Item, class ReadItem>
Result<std::vector<Item>> read_list(const JsonValue& node, ReadItem read_item) {
  // A null or a single item is not taken for a list; an empty array gives an empty one.
  if (!node.is_array()) return invalid_type(node, "a sequence");
  std::vector<Item> items;
  items.reserve(node.size());
  for (const JsonValue& element : node) {
    auto item = read_item(element);
    // One bad element fails the whole list, so no shortened list is ever returned.
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::vector<std::string>> read_text_list(const JsonValue& node) {
  return read_list<std::string>(node, read_text);
}

// A key given twice keeps its later value.
Result<std::map<std::string, std::string>> read_text_map(const JsonValue& node) {
  if (!node.is_object()) return invalid_type(node, "a map");
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : node.get_ref<const JsonValue::object_t&>()) {
    auto text = read_text(value);
    if (!text) return fail(std::move(text.error()));
    // Assigning matters for a repeated key: a plain insert would keep the earlier value.
    map.insert_or_assign(key, std::move(*text));
  }
  return map;
}

// One field of a record: its name, whether reading fails without it, and how its value is
// read into the record.
template <class Record>
struct Field {
  std::string_view name;
  bool required;
  // A plain function pointer, so the lambdas in the tables must capture nothing.
  Status (*read)(const JsonValue& value, Record& record);
};

// Assigns the result of a value reader to a member, or passes its error on.
template <class Value, class Target>
Status assign(Result<Value> value, Target& target) {
  // On an error the target keeps the value it had.
  if (!value) return fail(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// Reads a record given as an object (members by name) or as an array (fields in order, at
// least `needed` of them). `record` holds the defaults of the fields that may be absent.
template <class Record>
Result<Record> read_record(const JsonValue& node, std::string_view record_name,
                           std::span<const Field<Record>> fields, std::size_t needed,
                           Record record) {
  const std::string struct_name = "struct " + std::string(record_name);
  if (node.is_object()) {
    // Marks by table position which fields were met, both to catch a repeat and to find what is
    // missing at the end.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, value] : node.get_ref<const JsonValue::object_t&>()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // A name that matches no entry falls out of this loop unread, so an unknown member may
        // hold any value or be repeated.
        if (fields[i].name != name) continue;
        // Checked before the value is read: a second `id` is reported as a duplicate even if its
        // value has the wrong type.
        if (seen[i]) return fail("duplicate field `" + name + "`");
        seen[i] = true;
        if (Status read = fields[i].read(value, record); !read) return fail(read.error());
        break;
      }
    }
    // Runs after all members are read, so a bad value is reported ahead of a missing field. The
    // first gap in table order is named: an empty object read as a provider gives "missing field
    // `id`".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        return fail("missing field `" + std::string(fields[i].name) + "`");
      }
    }
    return record;
  }
  if (node.is_array()) {
    const std::size_t length = node.size();
    // A provider takes 4 to 8 elements. Three give "invalid length 3, expected struct GitProvider
    // with 8 elements".
    if (length < needed || length > fields.size()) {
      return fail("invalid length " + std::to_string(length) + ", expected " + struct_name +
                  " with " + std::to_string(fields.size()) + " elements");
    }
    // Position alone picks the field, and fields past the end keep the defaults already in the
    // record. A null is not skipped: it fails in a field that is not optional.
    for (std::size_t i = 0; i < length; ++i) {
      if (Status read = fields[i].read(node[i], record); !read) return fail(read.error());
    }
    return record;
  }
  return invalid_type(node, struct_name);
}

// The order of the entries is the order of the array form, so it must follow the struct's
// declaration, with the required fields within the first `needed` entries.
const Field<GitProvider> kProviderFields[] = {
    {"id", true, [](const JsonValue& v, GitProvider& r) { return assign(read_text(v), r.id); }},
    {"name", true, [](const JsonValue& v, GitProvider& r) { return assign(read_text(v), r.name); }},
    {"provider_type", true,
     [](const JsonValue& v, GitProvider& r) { return assign(read_text(v), r.provider_type); }},
    {"url", true, [](const JsonValue& v, GitProvider& r) { return assign(read_text(v), r.url); }},
    {"token", false,
     [](const JsonValue& v, GitProvider& r) { return assign(read_text(v), r.token); }},
    {"ssh_key_name", false,
     [](const JsonValue& v, GitProvider& r) { return assign(read_text(v), r.ssh_key_name); }},
    {"ssh_port", false,
     [](const JsonValue& v, GitProvider& r) { return assign(read_optional_port(v), r.ssh_port); }},
    {"ssh_key_type", false,
     [](const JsonValue& v, GitProvider& r) {
       return assign(read_optional_text(v), r.ssh_key_type);
     }},
};

const Field<DeployTarget> kTargetFields[] = {
    {"id", true, [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.id); }},
    {"name", true, [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.name); }},
    {"host", true, [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.host); }},
    {"user", true, [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.user); }},
    {"remote_path", true,
     [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.remote_path); }},
    {"ssh_key_name", false,
     [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.ssh_key_name); }},
    {"port", false,
     [](const JsonValue& v, DeployTarget& r) { return assign(read_port(v), r.port); }},
    {"auth_type", false,
     [](const JsonValue& v, DeployTarget& r) { return assign(read_text(v), r.auth_type); }},
    {"password", false,
     [](const JsonValue& v, DeployTarget& r) { return assign(read_optional_text(v), r.password); }},
};

Result<GitProvider> read_provider_node(const JsonValue& node) {
  // The 4 covers the required fields id to url; the optional rest may be left off an array's end.
  return read_record<GitProvider>(node, "GitProvider", kProviderFields, 4, GitProvider{});
}

Result<DeployTarget> read_target_node(const JsonValue& node) {
  // The 5 reaches remote_path. A target without port or auth_type keeps the struct's defaults, 22
  // and "key".
  return read_record<DeployTarget>(node, "DeployTarget", kTargetFields, 5, DeployTarget{});
}

// Stands after the two node readers because its entries call them.
const Field<AppConfig> kConfigFields[] = {
    {"providers", true,
     [](const JsonValue& v, AppConfig& r) {
       return assign(read_list<GitProvider>(v, read_provider_node), r.providers);
     }},
    {"default_clone_dir", false,
     [](const JsonValue& v, AppConfig& r) {
       return assign(read_optional_text(v), r.default_clone_dir);
     }},
    {"recent_repos", true,
     [](const JsonValue& v, AppConfig& r) { return assign(read_text_list(v), r.recent_repos); }},
    {"theme", false, [](const JsonValue& v, AppConfig& r) { return assign(read_text(v), r.theme); }},
    {"deploy_targets", false,
     [](const JsonValue& v, AppConfig& r) {
       return assign(read_list<DeployTarget>(v, read_target_node), r.deploy_targets);
     }},
    {"repo_deploy_targets", false,
     [](const JsonValue& v, AppConfig& r) {
       // Accepts only an object whose values are all strings; the target ids are not checked
       // against deploy_targets.
       return assign(read_text_map(v), r.repo_deploy_targets);
     }},
    {"pinned_repos", false,
     [](const JsonValue& v, AppConfig& r) { return assign(read_text_list(v), r.pinned_repos); }},
};

}  // namespace

Result<AppConfig> read_app_config(std::string_view text) {
  // Malformed text ends here with the JSON reader's own error, before any field is looked at.
  auto tree = read_json(text);
  if (!tree) return fail(std::move(tree.error()));
  AppConfig defaults;
  defaults.theme = kSystemTheme;  // an absent theme reads as "system"
  // The 3 reaches recent_repos, the last required field. In an array default_clone_dir must
  // therefore be present, though it may be null, while an object may omit it. A theme given as an
  // empty string replaces the default and stays empty.
  return read_record<AppConfig>(*tree, "AppConfig", kConfigFields, 3, std::move(defaults));
}

Result<GitProvider> read_git_provider(const JsonValue& value) { return read_provider_node(value); }

Result<DeployTarget> read_deploy_target(const JsonValue& value) { return read_target_node(value); }

}  // namespace vantrel::config
