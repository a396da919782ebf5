#include "config/record_reader.hpp"

#include <limits>
#include <span>

#include <nlohmann/json.hpp>

#include "config/json_tree.hpp"

namespace vantrel::config {
namespace {

using Kind = JsonNode::Kind;

std::unexpected<std::string> invalid_type(const JsonNode& node, std::string_view expected) {
  return fail("invalid type: " + describe_json_node(node) + ", expected " + std::string(expected));
}

Result<std::string> read_text(const JsonNode& node) {
  if (node.kind != Kind::string) return invalid_type(node, "a string");
  return node.text;
}

Result<std::optional<std::string>> read_optional_text(const JsonNode& node) {
  if (node.kind == Kind::null) return std::optional<std::string>();
  return read_text(node);
}

Result<std::uint16_t> read_port(const JsonNode& node) {
  constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
  if (node.kind == Kind::negative_integer ||
      (node.kind == Kind::unsigned_integer && node.unsigned_integer > kMax)) {
    return fail("invalid value: " + describe_json_node(node) + ", expected u16");
  }
  if (node.kind != Kind::unsigned_integer) return invalid_type(node, "u16");
  return static_cast<std::uint16_t>(node.unsigned_integer);
}

Result<std::optional<std::uint16_t>> read_optional_port(const JsonNode& node) {
  if (node.kind == Kind::null) return std::optional<std::uint16_t>();
  return read_port(node);
}

template <class Item, class ReadItem>
Result<std::vector<Item>> read_list(const JsonNode& node, ReadItem read_item) {
  if (node.kind != Kind::array) return invalid_type(node, "a sequence");
  std::vector<Item> items;
  items.reserve(node.elements.size());
  for (const JsonNode& element : node.elements) {
    auto item = read_item(element);
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

Result<std::vector<std::string>> read_text_list(const JsonNode& node) {
  return read_list<std::string>(node, read_text);
}

// A key given twice keeps its later value.
Result<std::map<std::string, std::string>> read_text_map(const JsonNode& node) {
  if (node.kind != Kind::object) return invalid_type(node, "a map");
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : node.members) {
    auto text = read_text(value);
    if (!text) return fail(std::move(text.error()));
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
  Status (*read)(const JsonNode& value, Record& record);
};

// Assigns the result of a value reader to a member, or passes its error on.
template <class Value, class Target>
Status assign(Result<Value> value, Target& target) {
  if (!value) return fail(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// Reads a record given as an object (members by name) or as an array (fields in order, at
// least `needed` of them). `record` holds the defaults of the fields that may be absent.
template <class Record>
Result<Record> read_record(const JsonNode& node, std::string_view record_name,
                           std::span<const Field<Record>> fields, std::size_t needed,
                           Record record) {
  const std::string struct_name = "struct " + std::string(record_name);
  if (node.kind == Kind::object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, value] : node.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        if (seen[i]) return fail("duplicate field `" + name + "`");
        seen[i] = true;
        if (Status read = fields[i].read(value, record); !read) return fail(read.error());
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        return fail("missing field `" + std::string(fields[i].name) + "`");
      }
    }
    return record;
  }
  if (node.kind == Kind::array) {
    const std::size_t length = node.elements.size();
    if (length < needed || length > fields.size()) {
      return fail("invalid length " + std::to_string(length) + ", expected " + struct_name +
                  " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (Status read = fields[i].read(node.elements[i], record); !read) return fail(read.error());
    }
    return record;
  }
  return invalid_type(node, struct_name);
}

const Field<GitProvider> kProviderFields[] = {
    {"id", true, [](const JsonNode& v, GitProvider& r) { return assign(read_text(v), r.id); }},
    {"name", true, [](const JsonNode& v, GitProvider& r) { return assign(read_text(v), r.name); }},
    {"provider_type", true,
     [](const JsonNode& v, GitProvider& r) { return assign(read_text(v), r.provider_type); }},
    {"url", true, [](const JsonNode& v, GitProvider& r) { return assign(read_text(v), r.url); }},
    {"token", false,
     [](const JsonNode& v, GitProvider& r) { return assign(read_text(v), r.token); }},
    {"ssh_key_name", false,
     [](const JsonNode& v, GitProvider& r) { return assign(read_text(v), r.ssh_key_name); }},
    {"ssh_port", false,
     [](const JsonNode& v, GitProvider& r) { return assign(read_optional_port(v), r.ssh_port); }},
    {"ssh_key_type", false,
     [](const JsonNode& v, GitProvider& r) {
       return assign(read_optional_text(v), r.ssh_key_type);
     }},
};

const Field<DeployTarget> kTargetFields[] = {
    {"id", true, [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.id); }},
    {"name", true, [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.name); }},
    {"host", true, [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.host); }},
    {"user", true, [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.user); }},
    {"remote_path", true,
     [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.remote_path); }},
    {"ssh_key_name", false,
     [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.ssh_key_name); }},
    {"port", false,
     [](const JsonNode& v, DeployTarget& r) { return assign(read_port(v), r.port); }},
    {"auth_type", false,
     [](const JsonNode& v, DeployTarget& r) { return assign(read_text(v), r.auth_type); }},
    {"password", false,
     [](const JsonNode& v, DeployTarget& r) { return assign(read_optional_text(v), r.password); }},
};

Result<GitProvider> read_provider_node(const JsonNode& node) {
  return read_record<GitProvider>(node, "GitProvider", kProviderFields, 4, GitProvider{});
}

Result<DeployTarget> read_target_node(const JsonNode& node) {
  return read_record<DeployTarget>(node, "DeployTarget", kTargetFields, 5, DeployTarget{});
}

const Field<AppConfig> kConfigFields[] = {
    {"providers", true,
     [](const JsonNode& v, AppConfig& r) {
       return assign(read_list<GitProvider>(v, read_provider_node), r.providers);
     }},
    {"default_clone_dir", false,
     [](const JsonNode& v, AppConfig& r) {
       return assign(read_optional_text(v), r.default_clone_dir);
     }},
    {"recent_repos", true,
     [](const JsonNode& v, AppConfig& r) { return assign(read_text_list(v), r.recent_repos); }},
    {"theme", false, [](const JsonNode& v, AppConfig& r) { return assign(read_text(v), r.theme); }},
    {"deploy_targets", false,
     [](const JsonNode& v, AppConfig& r) {
       return assign(read_list<DeployTarget>(v, read_target_node), r.deploy_targets);
     }},
    {"repo_deploy_targets", false,
     [](const JsonNode& v, AppConfig& r) {
       return assign(read_text_map(v), r.repo_deploy_targets);
     }},
    {"pinned_repos", false,
     [](const JsonNode& v, AppConfig& r) { return assign(read_text_list(v), r.pinned_repos); }},
};

}  // namespace

Result<AppConfig> read_app_config(std::string_view text) {
  auto tree = parse_json_tree(text);
  if (!tree) return fail(std::move(tree.error()));
  AppConfig defaults;
  defaults.theme = kSystemTheme;  // an absent theme reads as "system"
  return read_record<AppConfig>(*tree, "AppConfig", kConfigFields, 3, std::move(defaults));
}

Result<GitProvider> read_git_provider(const nlohmann::json& value) {
  return read_provider_node(json_tree_of(value));
}
Result<GitProvider> read_git_provider(const nlohmann::ordered_json& value) {
  return read_provider_node(json_tree_of(value));
}
Result<DeployTarget> read_deploy_target(const nlohmann::json& value) {
  return read_target_node(json_tree_of(value));
}
Result<DeployTarget> read_deploy_target(const nlohmann::ordered_json& value) {
  return read_target_node(json_tree_of(value));
}

}  // namespace vantrel::config
