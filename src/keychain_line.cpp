#include "keychain_line.hpp"

namespace secure_tokens {

namespace {
// The command held on this thread: how deep, and when its wait ends (set by
// its first keychain call).
struct HeldWait {
  int depth = 0;
  std::optional<std::chrono::steady_clock::time_point> until;
};
thread_local HeldWait t_command;
}  // namespace

CommandWait::CommandWait() { ++t_command.depth; }

CommandWait::~CommandWait() {
  if (held_ && --t_command.depth == 0) t_command.until.reset();
}

std::optional<std::chrono::steady_clock::time_point> CommandWait::until() { return t_command.until; }

bool CommandWait::held() { return t_command.depth > 0; }

void CommandWait::start(std::chrono::steady_clock::time_point until) { t_command.until = until; }

Line line_after(Line now, bool answered_in_time, bool answered) {
  if (answered) return Line::Answering;
  if (!answered_in_time) return Line::NotAnswering;
  return now;
}

std::string silence_text(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  const std::string wait = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return failure_text(Trouble::NotAnswering, "no answer within " + wait);
}

}  // namespace secure_tokens
