// The commands over the user's own records: settings, profiles, notes with
// ratings, pinned components. Each opens the store afresh, lets the store
// validate and write, and answers what the store then holds; the store's
// refusals pass through as core errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/api_error.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// The settings; a missing or unreadable file reads as the defaults.
ApiResult<json::Json> get_settings();
// Checks (check_settings), stores the record exactly as received and answers
// it as read back. Nothing is written when a check fails.
ApiResult<json::Json> set_settings(const lvkw_core::manager::Settings& settings);

// The built-in profiles, then the stored ones.
ApiResult<json::Json> list_profiles();
// Each answers the profile list after the change.
ApiResult<json::Json> save_profile(const lvkw_core::manager::Profile& profile);
ApiResult<json::Json> delete_profile(std::string_view id);

// Entry key -> note, in key order.
ApiResult<json::Json> list_notes();
// Answers the whole map after the change; rating 0 with an empty text
// removes the entry.
ApiResult<json::Json> set_note(std::string_view key, std::string_view note, std::uint8_t rating);
// Answers null.
ApiResult<json::Json> set_pinned(std::string_view install_id, std::string_view id, bool pinned);

}  // namespace lvkw_app
