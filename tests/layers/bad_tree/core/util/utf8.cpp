#include "core/util/utf8.hpp"
#include "core/error.hpp"
