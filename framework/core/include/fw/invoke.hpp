// One command call from a page, and the handle that carries its one reply.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace fw {

class App;

// Carries exactly one reply back to the calling page. Copies share the same
// reply; the first resolve/reject wins and later ones are ignored. May be used
// from any thread: the reply itself is always sent on the main thread.
//
// Replies are ordered JSON: a few records are answered with their members in a
// fixed order, which a sorted nlohmann::json would lose. A plain nlohmann::json
// converts implicitly and keeps its ascending key order.
class Responder {
 public:
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(nlohmann::ordered_json value) const { send(true, std::move(value)); }
  // The page's call is rejected with `text` (a JSON string).
  void reject(std::string text) const { send(false, nlohmann::ordered_json(std::move(text))); }
  bool replied() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    // A call whose every handle is gone without a reply still gets one, so
    // that no page waits forever.
    ~State() {
      if (!done.exchange(true)) sink(false, nlohmann::json("the command gave no reply"));
    }
    Sink sink;
    std::atomic<bool> done{false};
  };
  void send(bool ok, nlohmann::ordered_json value) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string command;  // the key exactly as the page sent it
  nlohmann::json args = nlohmann::json::object();
  bool raw_body = false;     // the call carried bytes instead of a JSON object
  std::string window_label;  // label of the calling web view's window
  std::string webview_label;
  App* app = nullptr;
  Responder responder;
};

// The application's command handler: returns false when it does not know the
// command (then it has not replied and the framework answers
// "Command {name} not found").
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace fw
