// The commands over the user's own records: settings, profiles, notes with
// ratings, pinned components. Each opens the store afresh, lets the store
// validate and write, and answers what the store then holds; the store's
// refusals pass through as core errors, and a refused change writes nothing.
#pragma once

#include "app/handler/context.hpp"

namespace lvkw_app {

// The settings; a missing or unreadable file reads as the defaults.
ApiResult<json::Json> get_settings(Context& ctx, const Args& args);
// `settings`: checked (check_settings), stored exactly as received and
// answered as read back.
ApiResult<json::Json> set_settings(Context& ctx, const Args& args);

// The built-in profiles, then the stored ones.
ApiResult<json::Json> list_profiles(Context& ctx, const Args& args);
// `profile` / `id`; each answers the profile list after the change.
ApiResult<json::Json> save_profile(Context& ctx, const Args& args);
ApiResult<json::Json> delete_profile(Context& ctx, const Args& args);

// Entry key -> note, in key order.
ApiResult<json::Json> list_notes(Context& ctx, const Args& args);
// `key`, `note`, `rating`; answers the whole map after the change. Rating 0
// with an empty text removes the entry.
ApiResult<json::Json> set_note(Context& ctx, const Args& args);
// `installId`, `id`, `pinned`; answers null.
ApiResult<json::Json> set_pinned(Context& ctx, const Args& args);

}  // namespace lvkw_app
