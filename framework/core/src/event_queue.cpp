/*
 * Holds events raised for names that have no listener yet, and hands a name's held events over in
 * their original order once something listens for that name.
 */
#include "fw/event_queue.hpp"

namespace fw {

bool EventQueue::offer(const std::string& name, const nlohmann::json& payload) {
  if (listening_.count(name)) return true;
  // When the queue is full, the oldest held event is dropped to make room.
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.emplace_back(name, payload);
  return false;
}

std::vector<EventQueue::Event> EventQueue::listen(const std::string& name) {
  listening_.insert(name);
  std::vector<Event> ready;
  std::deque<Event> rest;
  for (auto& event : pending_) {
    if (event.first == name) ready.push_back(std::move(event));
    else rest.push_back(std::move(event));
  }
  pending_.swap(rest);
  return ready;
}

}  // namespace fw
