// The line to the keychain: one thread of its own makes the vault's calls,
// one at a time, in the order they are asked for, so that a call that never
// ends holds up no caller and an answer that comes late cannot overtake a
// later call. A caller waits for an answer at most the answer bound (a
// command, for all its calls together: see CommandWait), and none at all
// while the keychain is not answering.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "token_vault.hpp"

namespace secure_tokens {

// How long a caller waits for one keychain answer. A Secret Service at work
// answers in milliseconds, the read of a thousand entries included, even on a
// loaded two-core machine; four seconds is far beyond that, yet short enough
// that the person who clicked Add sees the click take effect before they
// would click again. An answer that comes later is still taken (see
// TokenCache), so a slow keychain costs no session.
inline constexpr std::chrono::milliseconds kAnswerBound{4000};

// One command's wait for the keychain, in all. While one is held on a
// thread, the keychain calls made there wait at most the answer bound
// together, counted from the first call's start: a save that changes
// several entries, while a keychain that answers again works off what it
// owes, answers within the bound as a single call does. Once it is spent, a
// call does not wait: it is made, and its answer taken, as one that went
// unanswered. Nested holds share the outermost.
class CommandWait {
 public:
  CommandWait();
  ~CommandWait();
  CommandWait(CommandWait&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  CommandWait(const CommandWait&) = delete;
  CommandWait& operator=(const CommandWait&) = delete;
  CommandWait& operator=(CommandWait&&) = delete;

  // The end of the wait held on this thread, once its first call set it.
  static std::optional<std::chrono::steady_clock::time_point> until();
  static bool held();
  static void start(std::chrono::steady_clock::time_point until);

 private:
  bool held_ = true;
};

// Whether the line waits for the next call's answer: it stops waiting once
// a call went unanswered past the bound, and waits again once any call is
// answered (a failure other than "not answering" is an answer).
enum class Line { Answering, NotAnswering };
Line line_after(Line now, bool answered_in_time, bool answered);

// "the keychain is not answering (no answer within 4 s)"
std::string silence_text(std::chrono::milliseconds bound);

namespace detail {
// A call that was not made, since a newer change of its id was asked for
// meanwhile: no news of the keychain either.
inline constexpr std::string_view kSupersededText = "superseded by a newer change";
inline bool no_answer(std::string_view failure) { return is_not_answering(failure) || failure == kSupersededText; }
}  // namespace detail

// The thread outlives the line when a call is still under way.
class KeychainLine {
 public:
  KeychainLine(std::shared_ptr<Vault> vault, std::chrono::milliseconds bound)
      : state_(std::make_shared<State>()), bound_(bound) {
    state_->vault = std::move(vault);
    std::thread([state = state_] { run(state); }).detach();
  }

  ~KeychainLine() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->jobs.clear();
    }
    state_->wake.notify_all();
    // A late answer being taken in finishes first; none is taken after.
    std::lock_guard lock(state_->late_mutex);
    state_->late_closed = true;
  }

  KeychainLine(const KeychainLine&) = delete;
  KeychainLine& operator=(const KeychainLine&) = delete;

  std::chrono::milliseconds bound() const { return bound_; }

  bool answering() const {
    std::lock_guard lock(state_->mutex);
    return state_->line == Line::Answering;
  }

  // Whether a call is under way or waiting for its turn.
  bool busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy || !state_->jobs.empty();
  }

  // Called, on a thread of its own, whenever the keychain answers again
  // after a silence. Set before the first call.
  void on_answering_again(std::function<void()> fn) {
    std::lock_guard lock(state_->mutex);
    state_->on_again = std::move(fn);
  }

  // The answer of `call` when it comes within the bound, or within what is
  // left of the command's (CommandWait). None when it did not, or when the
  // keychain is not answering; `late` then gets the answer if the call is
  // made at all, on a thread of its own. While the keychain is not
  // answering, the call is made only when the line is idle (one call at a
  // time tells when the keychain answers again; the rest are caught up
  // then); `queue_anyway` makes it in its turn all the same.
  template <class T>
  std::optional<T> ask(std::function<T(Vault&)> call, std::function<void(T)> late, bool queue_anyway = false) {
    auto pending = std::make_shared<Pending<T>>();
    pending->late = std::move(late);
    const auto now = std::chrono::steady_clock::now();
    const auto own = now + bound_;
    auto until = own;
    if (CommandWait::held()) {
      if (!CommandWait::until()) CommandWait::start(own);
      until = std::min(own, *CommandWait::until());
    }
    bool wait = true;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return std::nullopt;
      if (state_->line == Line::NotAnswering) {
        if ((state_->busy || !state_->jobs.empty()) && !queue_anyway) return std::nullopt;
        wait = false;
        pending->given_up = true;
      } else if (until <= now) {
        // The command's wait is spent: the call goes on the line unwaited.
        wait = false;
        pending->given_up = true;
      }
      std::weak_ptr<State> weak = state_;
      state_->jobs.push_back([pending, call = std::move(call), weak](Vault& vault) {
        T answer = call(vault);
        auto state = weak.lock();
        if (!state) return;
        deliver(state, pending, std::move(answer));
      });
    }
    state_->wake.notify_one();
    if (!wait) return std::nullopt;
    std::unique_lock lock(pending->mutex);
    if (pending->done.wait_until(lock, until, [&] { return pending->answer.has_value(); }))
      return std::move(*pending->answer);
    pending->given_up = true;
    // Only a call unanswered for the whole bound tells that the keychain is
    // not answering; one cut short by its command's wait does not.
    if (until < own) return std::nullopt;
    std::lock_guard state_lock(state_->mutex);
    state_->line = line_after(state_->line, /*answered_in_time=*/false, /*answered=*/false);
    return std::nullopt;
  }

 private:
  struct State {
    std::shared_ptr<Vault> vault;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(Vault&)>> jobs;
    bool busy = false;
    bool closed = false;
    Line line = Line::Answering;
    std::function<void()> on_again;  // the line answers again after a silence
    std::mutex late_mutex;
    bool late_closed = false;
  };

  template <class T>
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> answer;
    bool given_up = false;
    std::function<void(T)> late;
  };

  template <class V>
  static bool unanswered(const fw::Result<V>& r) {
    return !r && detail::no_answer(r.error());
  }

  // Lock order: the pending call's lock, then the line's.
  template <class T>
  static void deliver(const std::shared_ptr<State>& state, const std::shared_ptr<Pending<T>>& pending, T answer) {
    std::function<void()> late;
    {
      std::lock_guard lock(pending->mutex);
      {
        std::lock_guard state_lock(state->mutex);
        const Line before = state->line;
        state->line = line_after(state->line, true, !unanswered(answer));
        if (before == Line::NotAnswering && state->line == Line::Answering && state->on_again) late = state->on_again;
      }
      if (!pending->given_up) {
        pending->answer = std::move(answer);
        pending->done.notify_all();
      } else if (pending->late) {
        late = [fn = pending->late, answer = std::move(answer), again = std::move(late)] {
          fn(answer);
          if (again) again();
        };
      }
      if (!late) return;
    }
    // Off the line's thread: taking an answer in waits for the cache, whose
    // holder may be waiting for this line.
    std::thread([state, late = std::move(late)] {
      std::lock_guard lock(state->late_mutex);
      if (state->late_closed) return;
      try {
        late();
      } catch (...) {
        std::fprintf(stderr, "[tokens] a late keychain answer could not be taken in\n");
      }
    }).detach();
  }

  static void run(std::shared_ptr<State> state) {
    for (;;) {
      std::function<void(Vault&)> job;
      {
        std::unique_lock lock(state->mutex);
        state->busy = false;
        state->wake.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
        if (state->closed) return;
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->busy = true;
      }
      try {
        job(*state->vault);
      } catch (...) {
        std::fprintf(stderr, "[tokens] a keychain call failed unexpectedly\n");
      }
    }
  }

  std::shared_ptr<State> state_;
  std::chrono::milliseconds bound_;
};

}  // namespace secure_tokens
