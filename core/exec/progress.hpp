// What a plan run tells its caller as it goes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lvkw_core::exec {

// One progress report of a run.
struct Progress {
  std::string label;      // the step's label, a download count, or "Done"
  std::size_t index = 0;  // steps handled before this one; the count in the final report
  std::size_t count = 0;  // steps in the plan
  friend bool operator==(const Progress&, const Progress&) = default;
};

// Called on the run's own thread.
using ProgressFn = std::function<void(const Progress&)>;

}  // namespace lvkw_core::exec
