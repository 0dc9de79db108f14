// A named pipe through which a child process reports to the test, without
// polling: reading blocks until the child opens its end and ends when the
// child closes it.
//
//   const auto fifo = lvkw_test::make_fifo(tmp / "report");
//   ... start a child that writes to it ...
//   EXPECT_EQ(lvkw_test::read_fifo(fifo), "expected report");
//
// A child that never opens the pipe leaves read_fifo waiting: start the child
// first and make sure it writes on every path.
#pragma once

#include <filesystem>
#include <string>

namespace lvkw_test {

// Creates the named pipe (0600); throws std::runtime_error when it cannot.
std::filesystem::path make_fifo(const std::filesystem::path& path);

// Everything written into the pipe until its writer closed it.
std::string read_fifo(const std::filesystem::path& fifo);

}  // namespace lvkw_test
