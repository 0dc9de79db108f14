#include "core/model.hpp"
#include "core/planner/planner.hpp"
