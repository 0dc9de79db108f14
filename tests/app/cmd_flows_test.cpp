// Every flow folder of tests/app/flows, each a test of its own, run through
// the command driver in a process of its own.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cmd_flow.hpp"

namespace lvkw_test {
namespace {

class CmdFlowTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CmdFlowTest, Passes) {
  const CmdFlow flow = flow_in(flows_dir() / GetParam());
  const CmdFlowRun run = run_cmd_flow(flow);
  EXPECT_EQ(run.status, 0) << transcript(flow, run);
}

std::string flow_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string out = info.param;
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Flows, CmdFlowTest, ::testing::ValuesIn(flow_names()), flow_test_name);

}  // namespace
}  // namespace lvkw_test
