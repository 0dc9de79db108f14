#include "tests/support/thread_stacks.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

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

}  // namespace
}  // namespace lvkw_test
