/*
 * Exercises the two ends that folder_channel returns: one sends a folder choice, the other waits
 * for it with a time limit. The wait ends with the first answer, with nothing once the sending end
 * is gone, or with nothing when the time runs out.
 */
#include "app/host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lvkw_app {
namespace {

using namespace std::chrono_literals;

TEST(FolderChannelTest, CarriesTheAnswerOnce) {
  struct Case {
    FolderChoice sent;
  };
  // An empty choice is still an answer, distinct from no answer at all.
  const Case cases[] = {{FolderChoice("/home/me/Music")}, {FolderChoice()}};
  for (const auto& c : cases) {
    auto [done, wait] = folder_channel();
    // The join lets both sends finish before the wait, so the second had its chance to overwrite
    // the first.
    std::thread([done = std::move(done), sent = c.sent]() mutable {
      done(sent);
      done(FolderChoice("/second/answer"));  // ignored
    }).join();
    const auto answer = wait.wait_for(10s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.sent);
  }
}

TEST(FolderChannelTest, ASendingEndDroppedUnsentAnswersAtOnce) {
  auto [done, wait] = folder_channel();
  FolderDone moved = std::move(done);
  done(FolderChoice("/from/the/moved-from/end"));  // does nothing
  { FolderDone gone = std::move(moved); }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait.wait_for(1h).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(FolderChannelTest, NoAnswerWithinTheTimeIsNothing) {
  auto [done, wait] = folder_channel();
  // `done` is still alive here, so it is the time limit that ends this wait.
  EXPECT_FALSE(wait.wait_for(1ms).has_value());
  // A late answer goes into a channel nobody reads.
  done(FolderChoice("/late"));
}

}  // namespace
}  // namespace lvkw_app
