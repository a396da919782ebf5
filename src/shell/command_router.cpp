/*
 * Decides who runs a call from the page and turns its outcome into a Reply. Names starting with
 * "plugin:" must pass the permission table before run_platform parses their arguments and works on
 * the identity, the listeners or the dialogs; other names go straight to the core. Each path
 * through the router either calls the reply function once or hands it on to the core or a dialog
 * callback.
 */
#include "shell/command_router.hpp"

#include "util/json_reader.hpp"

namespace vantrel::shell {
namespace {

using json = JsonValue;

std::string json_text(const json& value) {
  // Compact output with non-ASCII text left as it is. The replace handler puts U+FFFD in place of
  // invalid UTF-8, where the default handler would throw; a folder path, for one, need not be
  // valid UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply ok(const json& value) { return {true, json_text(value)}; }
Reply error(std::string text) { return {false, std::move(text)}; }
// True only for a boolean true; anything else (absent, a string, a number) is false.
bool flag(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

Reply bad_arguments(const std::string& command, const std::string& why) {
  return error("Invalid arguments for " + command + ": " + why);
}

}  // namespace

void CommandRouter::call(const CallOrigin& origin, std::string_view command,
                         std::string_view args_json, ReplyFn reply) {
  if (!command.starts_with("plugin:")) {
    // Empty arguments become an empty object, so the core gets JSON text in that case too.
    core_.dispatch(command, args_json.empty() ? "{}" : args_json, std::move(reply));
    return;
  }
  const std::string name(command);
  // Checked before the arguments are parsed, so a refused call gets the ACL error even when its
  // JSON is malformed.
  if (!context_.acl.allows(name, origin)) {
    reply(error("Command " + name + " not allowed by ACL"));
    return;
  }
  run_platform(name, args_json, std::move(reply));
}

void CommandRouter::run_platform(const std::string& command, std::string_view args_json,
                                 ReplyFn reply) {
  auto read = args_json.empty() ? Result<json>(json::object()) : read_json(args_json);
  if (!read) return reply(bad_arguments(command, read.error()));
  const json& args = *read;
  if (!args.is_object()) return reply(bad_arguments(command, "the arguments must be an object"));

  if (command == "plugin:app|name") return reply(ok(context_.identity.product_name));
  if (command == "plugin:app|version") return reply(ok(context_.identity.version));
  if (command == "plugin:app|identifier") return reply(ok(context_.identity.identifier));

  if (command == "plugin:event|listen") {
    const auto event = args.find("event");
    const auto handler = args.find("handler");
    if (event == args.end() || !event->is_string() || event->get<std::string>().empty()) {
      return reply(bad_arguments(command, "event must be a non-empty string"));
    }
    // A JSON number written with a fraction, such as 7.0, is a float to the parser and is refused
    // here.
    if (handler == args.end() || !handler->is_number_integer()) {
      return reply(bad_arguments(command, "handler must be an integer"));
    }
    // The page gets the new listener id, which it must send back as eventId to unlisten.
    return reply(ok(listeners_.listen(event->get<std::string>(), handler->get<int64_t>())));
  }
  if (command == "plugin:event|unlisten") {
    const auto event = args.find("event");
    const auto id = args.find("eventId");
    if (event == args.end() || !event->is_string()) {
      return reply(bad_arguments(command, "event must be a string"));
    }
    if (id == args.end() || !id->is_number_integer()) {
      return reply(bad_arguments(command, "eventId must be an integer"));
    }
    // The result is ignored: removing an unknown id still answers null, so unlistening twice is no
    // error.
    listeners_.unlisten(event->get<std::string>(), id->get<int64_t>());
    return reply(ok(nullptr));
  }

  if (command == "plugin:dialog|open") {
    // A missing options key counts as an empty object, but an explicit null is refused by the next
    // check.
    const json options = args.value("options", json::object());
    if (!options.is_object()) return reply(bad_arguments(command, "options must be an object"));
    if (flag(options, "multiple")) {
      return reply(error("Command " + command + " with multiple is not supported on this platform"));
    }
    FolderPickRequest request;
    const auto title = options.find("title");
    if (title != options.end() && title->is_string()) request.title = title->get<std::string>();
    request.directory = flag(options, "directory");
    // The reply moves into the callback because the answer comes when the dialog closes; it must
    // not be used here afterwards. No chosen path is answered as null, not as an error.
    dialogs_.pick_folder(request, [reply = std::move(reply)](std::optional<std::string> path) {
      reply(path ? ok(*path) : ok(nullptr));
    });
    return;
  }
  if (command == "plugin:dialog|confirm") {
    ConfirmRequest request;
    const auto text = [&](const char* key) {
      const auto found = args.find(key);
      // A missing or non-string field becomes empty text, so confirm never fails on its fields.
      return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    request.message = text("message");
    request.title = text("title");
    request.kind = text("kind");
    dialogs_.confirm(request, [reply = std::move(reply)](bool answer) { reply(ok(answer)); });
    return;
  }
  // Reached by commands the permission table allows but no branch above handles.
  reply(error("Command " + command + " is not supported on this platform"));
}

}  // namespace vantrel::shell
