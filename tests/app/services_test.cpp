/*
 * Checks a default-constructed Services: its two durations, a clock that does not run behind
 * steady_clock, and two factories that return an HttpFetcher even when given an empty string.
 */
#include "app/services.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace lvkw_app {
namespace {

using namespace std::chrono_literals;

TEST(ServicesTest, DefaultsAreTheProductionChoices) {
  const Services services;
  EXPECT_EQ(services.folder_dialog_timeout, 600s);
  EXPECT_EQ(services.exit_delay, 600ms);
  // Read before the service clock, so a steady clock can give only the same or a later time.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_GE(services.clock(), before);
  // Both factories give real fetchers without touching the network.
  EXPECT_NE(dynamic_cast<const lvkw_core::net::HttpFetcher*>(services.catalog_fetcher("").get()), nullptr);
  EXPECT_NE(dynamic_cast<const lvkw_core::net::HttpFetcher*>(services.download_fetcher("").get()), nullptr);
}

}  // namespace
}  // namespace lvkw_app
