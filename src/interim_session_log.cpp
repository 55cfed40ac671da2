// Interim: replaced by src/session_log.cpp (delete this file when it lands).
#include <string_view>
#include "fw/app.hpp"
namespace session_log {
void init(fw::App&) {}
void note(std::string_view) {}
}  // namespace session_log
