// Interim: replaced by src/commands.cpp (delete this file when it lands).
// Knows no command, so every application command answers "not found".
#include "fw/invoke.hpp"
namespace tv {
bool dispatch(fw::Invoke&) { return false; }
}  // namespace tv
