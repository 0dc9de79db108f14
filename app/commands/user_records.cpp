/*
 * Each handler passes a short lambda to with_store, which opens the store and turns a failure to
 * open it into the error answer. Changes other than set_note then go through after, which calls
 * its answer function only when the store reported success. Answers that show data are therefore
 * read from the store after the write and do not echo the arguments.
 */
#include "app/commands/user_records.hpp"

#include <string>

#include "app/commands/settings_checks.hpp"
#include "core/manager/store.hpp"

namespace lvkw_app {

namespace manager = lvkw_core::manager;
using json::Json;

namespace {

// Runs `use` on a store opened for this call alone.
template <class Use>
ApiResult<Json> with_store(Use&& use) {
  auto store = open_store();
  if (!store) return std::unexpected(std::move(store.error()));
  // The store ends with this function, so use must return a finished Json and keep no reference
  // into it.
  return use(*store);
}

// A store change's failure as the core error, else `answer()`.
template <class Answer>
ApiResult<Json> after(const lvkw_core::Result<void>& changed, Answer&& answer) {
  if (!changed) return std::unexpected(ApiError::from(changed.error()));
  return answer();
}

Json profile_list(const manager::Store& store) { return json::json_array(store.profiles()); }

}  // namespace

ApiResult<Json> get_settings(Context&, const Args&) {
  return with_store([](const manager::Store& store) -> ApiResult<Json> { return manager::to_json(store.settings()); });
}

ApiResult<Json> set_settings(Context&, const Args& args) {
  const auto& settings = args.get<manager::Settings>("settings");
  // Checked before the store is opened, so refused settings never reach it.
  if (auto checked = check_settings(settings); !checked) return std::unexpected(std::move(checked.error()));
  return with_store([&](const manager::Store& store) {
    // The answer is a lambda and not a value because function arguments have no fixed order of
    // evaluation, and settings() must be read after the write.
    return after(store.set_settings(settings), [&] { return manager::to_json(store.settings()); });
  });
}

ApiResult<Json> list_profiles(Context&, const Args&) {
  return with_store([](const manager::Store& store) -> ApiResult<Json> { return profile_list(store); });
}

ApiResult<Json> save_profile(Context&, const Args& args) {
  const auto& profile = args.get<manager::Profile>("profile");
  return with_store([&](const manager::Store& store) {
    return after(store.save_profile(profile), [&] { return profile_list(store); });
  });
}

ApiResult<Json> delete_profile(Context&, const Args& args) {
  const auto& id = args.get<std::string>("id");
  return with_store([&](const manager::Store& store) {
    return after(store.delete_profile(id), [&] { return profile_list(store); });
  });
}

ApiResult<Json> list_notes(Context&, const Args&) {
  return with_store([](const manager::Store& store) -> ApiResult<Json> { return manager::to_json(store.notes()); });
}

ApiResult<Json> set_note(Context&, const Args& args) {
  const auto& key = args.get<std::string>("key");
  const auto& note = args.get<std::string>("note");
  const auto rating = args.get<std::uint8_t>("rating");
  return with_store([&](const manager::Store& store) -> ApiResult<Json> {
    // The store returns the changed notes themselves, which does not fit after, since that takes a
    // result without a value.
    auto notes = store.set_note(key, note, rating);
    if (!notes) return std::unexpected(ApiError::from(notes.error()));
    return manager::to_json(*notes);
  });
}

ApiResult<Json> set_pinned(Context&, const Args& args) {
  const auto& install_id = args.get<std::string>("installId");
  const auto& id = args.get<std::string>("id");
  const bool pinned = args.get<bool>("pinned");
  return with_store([&](const manager::Store& store) {
    // Both ids are plain strings, so swapping them would still compile: the installation comes
    // first, then the component.
    return after(store.set_pinned(install_id, id, pinned), [] { return Json(nullptr); });
  });
}

}  // namespace lvkw_app
