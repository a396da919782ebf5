/*
 * Turns the manifest's JSON into a table that answers whether a window may run a platform command.
 * read_catalogue and read_grants each parse one array, resolve_grants joins their results into an
 * AclTable, and AclTable::allows looks a command up there. Both maps of the table are keyed by
 * what full_command_name builds, so a caller must ask with that same form. Malformed JSON and
 * unresolvable references come back as a failed Result, never as a partly filled table.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

namespace vantrel::shell {
namespace {

// Permission names are hyphenated while commands keep their underscores: "set_title" becomes
// "set-title", as used in "allow-set-title".
std::string kebab(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

bool pattern_matches(std::string_view pattern, std::string_view label) {
  // Window patterns are plain labels, with "*" matching any label.
  return pattern == "*" || pattern == label;
}

// The answer points into `catalogue`, so it holds only while that vector is unchanged. The first
// of several equal names wins; null means none matched.
const PluginPermissions* find_plugin(const std::vector<PluginPermissions>& catalogue,
                                     std::string_view name) {
  const auto it = std::find_if(catalogue.begin(), catalogue.end(),
                               [&](const PluginPermissions& p) { return p.plugin == name; });
  return it == catalogue.end() ? nullptr : &*it;
}

// A value that is not an array gives an empty list, but an item that is not a string throws, which
// read_catalogue and read_grants turn into a failure.
std::vector<std::string> string_list(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const auto& item : value) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

bool AclTable::allows(std::string_view command, const CallOrigin& origin) const {
  const auto it = allowed.find(std::string(command));
  // A command no grant reached is refused, so refusal is the default.
  if (it == allowed.end()) return false;
  // Denials are looked at before the allow entries, so a single matching one outweighs every
  // allow.
  if (const auto deny = denied.find(std::string(command)); deny != denied.end()) {
    for (const auto& entry : deny->second) {
      if (entry.local == origin.local &&
          std::any_of(entry.windows.begin(), entry.windows.end(),
                      [&](const std::string& p) { return pattern_matches(p, origin.window_label); })) {
        return false;
      }
    }
  }
  // Origin and window must match within the same entry; two entries that each match one half do
  // not add up to a permission.
  return std::any_of(it->second.begin(), it->second.end(), [&](const AclEntry& entry) {
    return entry.local == origin.local &&
           std::any_of(entry.windows.begin(), entry.windows.end(), [&](const std::string& p) {
             return pattern_matches(p, origin.window_label);
           });
  });
}

std::string full_command_name(std::string_view plugin, std::string_view command) {
  std::string_view short_name = plugin;
  // "core:window" with "title" gives "plugin:window|title"; plain "core" lacks the colon and stays
  // whole.
  if (short_name.starts_with("core:")) short_name.remove_prefix(5);
  return "plugin:" + std::string(short_name) + "|" + std::string(command);
}

Result<std::vector<PluginPermissions>> read_catalogue(const nlohmann::json& plugins) {
  if (!plugins.is_array()) return fail("The manifest holds no plug-in catalogue");
  std::vector<PluginPermissions> catalogue;
  try {
    for (const auto& item : plugins) {
      PluginPermissions plugin;
      plugin.plugin = item.at("name").get<std::string>();
      plugin.commands = string_list(item.at("commands"));
      for (const auto& command : plugin.commands) {
        // Both permissions keep the command's stored spelling, because resolve_grants builds the
        // table key from it.
        plugin.permissions.push_back({"allow-" + kebab(command), command, true});
        plugin.permissions.push_back({"deny-" + kebab(command), command, false});
      }
      plugin.default_set = string_list(item.at("default"));
      catalogue.push_back(std::move(plugin));
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("The manifest's plug-in catalogue is malformed: ") + e.what());
  }
  return catalogue;
}

Result<std::vector<Grant>> read_grants(const nlohmann::json& capabilities) {
  if (!capabilities.is_array()) return fail("The manifest holds no grants");
  std::vector<Grant> grants;
  try {
    for (const auto& item : capabilities) {
      Grant grant;
      grant.identifier = item.at("identifier").get<std::string>();
      // Only "local" and "webviews" may be missing; at() throws for the other keys, which fails
      // the whole read.
      grant.local = item.value("local", true);
      grant.windows = string_list(item.at("windows"));
      grant.webviews = string_list(item.value("webviews", nlohmann::json::array()));
      grant.permissions = string_list(item.at("permissions"));
      grants.push_back(std::move(grant));
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("The manifest's grants are malformed: ") + e.what());
  }
  return grants;
}

Result<AclTable> resolve_grants(const std::vector<PluginPermissions>& catalogue,
                                const std::vector<Grant>& grants) {
  AclTable table;
  for (const auto& grant : grants) {
    const AclEntry entry{grant.local, grant.windows, grant.webviews};
    // Expands one reference; `owner` is the plug-in whose set named it (for bare names).
    std::function<Status(const std::string&, const std::string&, int)> reach =
        [&](const std::string& reference, const std::string& owner, int depth) -> Status {
      // References named by a grant start at depth 0 and each set adds one, so sets that name each
      // other in a circle end in an error at depth 17.
      if (depth > 16) return fail("Permission sets nest too deep at " + reference);
      std::string plugin = owner;
      std::string name = reference;
      // The last colon separates, since plug-in names can hold one themselves: "core:path:default"
      // is "default" of "core:path". A bare name stays with `owner`.
      if (const auto colon = reference.rfind(':'); colon != std::string::npos) {
        plugin = reference.substr(0, colon);
        name = reference.substr(colon + 1);
      }
      const PluginPermissions* owner_plugin = find_plugin(catalogue, plugin);
      if (!owner_plugin) return fail("Unknown plug-in in permission " + reference);
      if (name == "default") {
        for (const auto& member : owner_plugin->default_set) {
          // This plug-in becomes the owner of its members, so a bare "allow-open" in the set of
          // "dialog" means dialog's own permission.
          if (auto ok = reach(member, plugin, depth + 1); !ok) return ok;
        }
        return {};
      }
      const auto permission =
          std::find_if(owner_plugin->permissions.begin(), owner_plugin->permissions.end(),
                       [&](const Permission& p) { return p.name == name; });
      if (permission == owner_plugin->permissions.end()) {
        return fail("Unknown permission " + plugin + ":" + name);
      }
      auto& target = permission->allow ? table.allowed : table.denied;
      target[full_command_name(plugin, permission->command)].push_back(entry);
      return {};
    };
    for (const auto& reference : grant.permissions) {
      // One bad reference abandons the table instead of leaving a grant half applied.
      if (auto ok = reach(reference, "", 0); !ok) return fail(ok.error());
    }
  }
  return table;
}

}  // namespace vantrel::shell
