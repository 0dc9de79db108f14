// REAPER itself on Linux: unpacking its archive (unpack), the folders an
// installation touches (folders), its child processes (children) and the
// installation (install).
#pragma once

#include "core/reaper_install/children.hpp"
#include "core/reaper_install/folders.hpp"
#include "core/reaper_install/install.hpp"
#include "core/reaper_install/unpack.hpp"
