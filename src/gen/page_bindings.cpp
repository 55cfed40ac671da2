// Writes the typed page wrappers of every command and event:
//   page_bindings <dir>  ->  <dir>/commands.gen.ts, <dir>/events.gen.ts
// A file whose text is unchanged is left alone, so that the page build does
// not run again for nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.hpp"
#include "events.hpp"
#include "fw/command_row.hpp"
#include "fw/ts_bindings.hpp"

namespace {

bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "page_bindings: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_bindings <dir>\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const bool ok = write_if_changed(dir / "commands.gen.ts",
                                     fw::ts_commands_module(fw::core_commands().infos(), tv::command_table())) &&
                    write_if_changed(dir / "events.gen.ts", fw::ts_events_module(tv::events::all()));
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_bindings: %s\n", e.what());
    return 1;
  }
}
