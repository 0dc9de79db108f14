// Applies a pending self-update at start. True: the update was applied and
// the program must end now, before the window is used.
#pragma once

namespace lvkw_app {

bool startup_update();

}  // namespace lvkw_app
