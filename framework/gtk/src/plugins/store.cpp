// Key-value store commands for the pages. A store's resource id is its file
// name, so no table of open resources is needed.
#include <algorithm>

#include "fw/args.hpp"
#include "fw/plugin_rules.hpp"
#include "fw/plugins/plugins.hpp"

namespace fw {

namespace {

// The file name a call names: "path" for load/get_store, "rid" otherwise.
Result<std::string> store_name(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return fail("invalid args: expected an object");
  if (const std::string* name = args::text_member(args, key)) return *name;
  return fail(std::string("invalid args: ") + key + " must be a string");
}

}  // namespace

bool StorePlugin::handle(App& app, const std::string& command, Invoke& call) {
  static const char* const kCommands[] = {"load",  "get_store", "set",    "get",     "has",    "delete", "clear",
                                          "reset", "keys",      "values", "entries", "length", "reload", "save"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;

  bool opening = command == "load" || command == "get_store";
  auto name = store_name(call.args, opening ? "path" : "rid");
  if (!name) {
    call.responder.reject(name.error());
    return true;
  }
  if (auto allowed = rules::page_store_allowed(app.data_dir(), *name, reserved_); !allowed) {
    call.responder.reject(allowed.error());
    return true;
  }
  auto store = app.store(*name);
  if (!store) {
    call.responder.reject("Store error: " + store.error());
    return true;
  }
  if (opening) {
    call.responder.resolve(*name);
    return true;
  }
  auto reply = rules::store_command(**store, command, call.args);
  if (reply) call.responder.resolve(std::move(*reply));
  else
    call.responder.reject(reply.error().rfind("invalid args", 0) == 0 ? reply.error()
                                                                      : "Store error: " + reply.error());
  return true;
}

}  // namespace fw
