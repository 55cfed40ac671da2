// Interim table until the full grant lists land.
#include "permissions.hpp"

namespace tv {

fw::acl::Table permission_table() {
  fw::acl::Table table;
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
                          "plugin:app|version", "session_log"}) {
    table.allowed[key].push_back({fw::acl::Context::Local, {}, {"main", "widget"}, {}, std::nullopt});
  }
  return table;
}

}  // namespace tv
