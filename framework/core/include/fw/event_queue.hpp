// Per-window event routing: an event is handed to the page at once when the
// page listens for its name, and is otherwise kept (oldest dropped beyond a
// bound) until the page starts listening, so that nothing sent before the
// page is ready is lost.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw {

class EventQueue {
 public:
  using Event = std::pair<std::string, nlohmann::json>;
  static constexpr std::size_t kMaxPending = 256;

  // True when the event is to be sent now; otherwise it has been queued.
  bool offer(const std::string& name, const nlohmann::json& payload);
  // Starts listening for `name`; returns the queued events of that name, in
  // order, which are to be sent now.
  std::vector<Event> listen(const std::string& name);
  void unlisten(const std::string& name) { listening_.erase(name); }
  // A new page was committed: it has to ask for its events again. Queued
  // events stay for it.
  void page_changed() { listening_.clear(); }

  std::size_t pending() const { return pending_.size(); }

 private:
  std::set<std::string> listening_;
  std::deque<Event> pending_;
};

}  // namespace fw
