// Waits for a condition that another thread brings about (a keychain
// answering late, a catch-up asking again), checking it every few
// milliseconds; answers whether it held within the time.
#pragma once

#include <chrono>
#include <thread>

namespace fake {

template <class F>
bool eventually(F condition, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace fake
