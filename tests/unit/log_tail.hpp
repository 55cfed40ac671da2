// Reads the lines that the session log received after a mark, without their
// time stamps. Tests initialise the log once per process with a FakeApp;
// each tail starts the windows' line budgets afresh.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fake_app.hpp"
#include "session_log.hpp"

namespace fake {

class LogTail {
 public:
  explicit LogTail(fw::App& app) {
    session_log::init(app);
    session_log::detail::forget_budgets();
    mark_ = current().size();
  }
  // The new lines' texts, that is without "<seconds> ".
  std::vector<std::string> lines() const {
    std::string all = current();
    std::vector<std::string> out;
    if (all.size() < mark_) return out;  // rotated meanwhile
    std::istringstream in(all.substr(mark_));
    for (std::string line; std::getline(in, line);) {
      auto blank = line.find(' ');
      out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
  }
  bool has(const std::string& text) const {
    for (const auto& l : lines())
      if (l == text) return true;
    return false;
  }
  std::string raw() const { return current().substr(std::min(mark_, current().size())); }

 private:
  static std::string current() {
    auto path = session_log::path();
    return path ? read_file(*path) : std::string();
  }
  std::size_t mark_ = 0;
};

}  // namespace fake
