#include "app/host.hpp"
