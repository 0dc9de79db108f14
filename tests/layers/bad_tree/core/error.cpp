#include "core/error.hpp"
#include "core/model.hpp"
