// The application's self-update: how the running copy was installed
// (kind), the signed release manifest and the update check (check), the
// download of a build (download), putting it in place (apply) and the
// record of a pending update (state).
#pragma once

#include "core/selfupdate/apply.hpp"
#include "core/selfupdate/check.hpp"
#include "core/selfupdate/download.hpp"
#include "core/selfupdate/kind.hpp"
#include "core/selfupdate/manifest.hpp"
#include "core/selfupdate/signature.hpp"
#include "core/selfupdate/state.hpp"
