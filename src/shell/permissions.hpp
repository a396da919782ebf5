#pragma once
// Platform-command permissions: the catalogue each plug-in carries, the grant of a window,
// and the table of allowed commands that the grant resolves to. The bridge consults only
// the table.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace vantrel::shell {

struct Permission {
  std::string name;     // "allow-set-title"
  std::string command;  // "set_title"
  bool allow = true;
};

struct PluginPermissions {
  std::string plugin;                   // "core:window", "dialog", "core"
  std::vector<std::string> commands;    // in stored order
  std::vector<Permission> permissions;  // "allow-X" and "deny-X" for each command X
  std::vector<std::string> default_set; // names, own ("allow-open") or foreign ("core:path:default")
};

// One grant: which permissions apply to which windows, for the application's own pages.
struct Grant {
  std::string identifier;
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "core:default", "dialog:allow-open", …
};

struct AclEntry {
  bool local = true;                  // the application's own pages
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // webview label patterns
  bool operator==(const AclEntry&) const = default;
};

// Where a call comes from.
struct CallOrigin {
  std::string window_label;
  bool local = true;
};

class AclTable {
 public:
  // Full command name ("plugin:window|title") to its entries.
  std::map<std::string, std::vector<AclEntry>> allowed;
  std::map<std::string, std::vector<AclEntry>> denied;

  // True when a platform command may run for a call from `origin`.
  bool allows(std::string_view command, const CallOrigin& origin) const;
};

// The page's name for a plug-in's command: "plugin:" + plug-in without "core:" + "|" + command.
std::string full_command_name(std::string_view plugin, std::string_view command);

// Reads the "plugins" array of the manifest into the catalogue (plug-ins in stored order).
Result<std::vector<PluginPermissions>> read_catalogue(const nlohmann::json& plugins);
Result<std::vector<Grant>> read_grants(const nlohmann::json& capabilities);

// Resolves the grants against the catalogue: sets are expanded recursively, each allow
// permission reached adds one entry under its command's full name (twice when reached twice).
Result<AclTable> resolve_grants(const std::vector<PluginPermissions>& catalogue,
                                const std::vector<Grant>& grants);

}  // namespace vantrel::shell
