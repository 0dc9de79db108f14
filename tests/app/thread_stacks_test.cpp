#include "tests/support/thread_stacks.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/gate.hpp"

namespace lvkw_test {
namespace {

// A thread that waits names itself and its state, so a stall report shows
// which thread sleeps and in what.
TEST(ThreadStacksTest, EveryThreadIsListedWithItsNameAndState) {
  Gate gate;
  Gate started;
  std::thread waiter([&] {
    pthread_setname_np(pthread_self(), "lvkw-waiter");
    started.open();
    gate.wait();
  });
  started.wait();
  // The waiter may still be on its way into the wait: then it is running.
  std::string states;
  for (int i = 0; i < 200 && states.find("(lvkw-waiter) S") == std::string::npos; ++i) {
    states = thread_states();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  gate.open();
  waiter.join();
  EXPECT_NE(states.find("(lvkw-waiter) S wchan "), std::string::npos) << states;
  EXPECT_NE(states.find("thread " + std::to_string(::getpid()) + " ("), std::string::npos) << states;
}

// Without a debugger each thread still tells where it waits: the waiter's
// own frames lead to the gate it waits at.
TEST(ThreadStacksTest, EachThreadTakesItsOwnBacktrace) {
  Gate gate;
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = ::gettid();
    gate.wait();
  });
  while (waiter_id.load() == 0) std::this_thread::yield();
  const std::string traces = signal_backtraces();
  gate.open();
  waiter.join();
  const auto at = traces.find("thread " + std::to_string(waiter_id.load()) + ":\n");
  ASSERT_NE(at, std::string::npos) << traces;
  const std::string own = traces.substr(at, traces.find("\nthread ", at + 1) - at);
  EXPECT_NE(own.find("  #3 "), std::string::npos) << own;
  EXPECT_NE(own.find("Gate::wait"), std::string::npos) << own;
}

}  // namespace
}  // namespace lvkw_test
