// Which downloaded build named by the update state may be used or deleted.
// Whoever can write update-state.json chooses the record's path and digest,
// so a record is trusted only inside the download folder (selfupdate::
// pending_file) and used only when it names exactly the build the verified
// manifest offers now.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/selfupdate/manifest.hpp"
#include "core/selfupdate/state.hpp"

namespace lvkw_app {

// The record's file when it may stand in for a fresh download of `info`'s
// build: it passes pending_file in `dir`, its digest is the manifest's
// (ASCII case ignored), its version is `info.latest` byte for byte and the
// file's bytes still have that digest. Nothing when `info` offers no file or
// `dir` is an error.
std::optional<std::filesystem::path> matching_pending(const lvkw_core::selfupdate::Pending& pending,
                                                      const lvkw_core::selfupdate::UpdateInfo& info,
                                                      const lvkw_core::Result<std::filesystem::path>& dir);

// Clears the record; its file is deleted (failures ignored) only when the
// record passes pending_file in `dir`, never a path it merely names.
void discard_pending(lvkw_core::selfupdate::UpdateState& state, const lvkw_core::Result<std::filesystem::path>& dir);

}  // namespace lvkw_app
