// How many times operator new ran in this program: the benchmark binary
// replaces the global allocation functions with counting ones (counting only;
// memory still comes from malloc). Allocations of C libraries are not seen.
#pragma once

#include <cstdint>

namespace lvkw_bench {

std::uint64_t allocations();

}  // namespace lvkw_bench
