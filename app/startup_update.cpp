// Placeholder until the start-up update lands.
#include "app/startup_update.hpp"

namespace lvkw_app {

bool startup_update() { return false; }

}  // namespace lvkw_app
