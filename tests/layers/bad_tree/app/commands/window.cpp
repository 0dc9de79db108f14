#include <webkit2/webkit2.h>
#include "core/version.hpp"
#include "app/dispatcher.hpp"
