// Profiles, notes and pins: their records and the store operations on
// "profiles.json", "notes.json" and "pins.json".
#include "core/manager/profiles.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/manager/store.hpp"
#include "core/util/hash.hpp"
#include "core/util/json_record.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::manager {

namespace json = util::json;

namespace {

constexpr std::string_view kProfilesFile = "profiles.json";
constexpr std::string_view kNotesFile = "notes.json";
constexpr std::string_view kPinsFile = "pins.json";

using NoteMap = std::map<std::string, Note>;
using PinMap = std::map<std::string, std::vector<std::string>>;

// Shared by save_profile and delete_profile, so both refuse a built-in with the same wording.
Error built_in(std::string_view id) { return Error::unsupported(fmt::format("profile is built in: {}", id)); }

// 12 lower-case hex digits from the system's random source. Should that ever
// fail, time, process and a counter still keep ids of one store apart.
std::string random_hex12() {
  std::array<unsigned char, 6> bytes{};
  // A failure returns -1 and a short read fewer than six, so either misses the expected count and
  // falls through to the hashed seed below. Six bytes make the twelve digits, two for each.
  if (::getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
    return util::hash::to_hex(bytes.data(), bytes.size());
  }
  // Static, so two calls within one clock tick of the same process still hash different seeds; the
  // atomic add gives each thread its own number.
  static std::atomic<unsigned> counter{0};
  const auto seed = fmt::format("{}-{}-{}", std::chrono::steady_clock::now().time_since_epoch().count(), ::getpid(),
                                counter.fetch_add(1));
  return util::hash::sha256_hex(seed).substr(0, 12);
}

// Reading and writing share this table, so the two directions can't drift apart. As each key is
// required, a field added here makes profiles stored without it fail to read.
constexpr auto kProfileFields = json::fields(
    json::required("id", &Profile::id), json::required("name", &Profile::name),
    json::required("builtin", &Profile::builtin), json::required("components", &Profile::components),
    json::required("theme", &Profile::theme));

// Unlike a profile, a note may lack either key: {"rating": 3} reads as three stars with an empty
// text.
constexpr auto kNoteFields = json::fields(json::defaulted("note", &Note::note), json::defaulted("rating", &Note::rating));

}  // namespace

// ---- records ------------------------------------------------------------------

JResult<Profile> Profile::from_json(const Json& v) { return json::read_record<Profile>(v, kProfileFields); }
Json to_json(const Profile& p) { return json::write_record(p, kProfileFields); }

JResult<Note> Note::from_json(const Json& v) { return json::read_record<Note>(v, kNoteFields); }
Json to_json(const Note& n) { return json::write_record(n, kNoteFields); }

std::vector<Profile> builtin_profiles() {
  return {
      Profile{.id = "essentials",
              .name = "Producer Essentials",
              .builtin = true,
              .components = {"reaper", "ext:reapack", "ext:reaper-oss_SWS.ext", "ext:reaper_imgui.ext",
                             "ext:js_ReaScriptAPI.ext", "lv:*"},
              .theme = true},
      Profile{.id = "minimal",
              .name = "Minimal",
              .builtin = true,
              .components = {"reaper", "ext:reapack"},
              .theme = false},
  };
}

// Repeats the ids of builtin_profiles by hand. An id added there must be added here too, or
// save_profile would accept a user profile under it and profiles would list both.
bool is_builtin_profile_id(std::string_view id) { return id == "essentials" || id == "minimal"; }

// ---- profiles -----------------------------------------------------------------

std::vector<Profile> Store::profiles() const {
  // The built-ins come first, then the stored profiles in file order; if the file yields no value,
  // the built-ins are the whole list.
  auto out = builtin_profiles();
  for (auto& p : load_json<std::vector<Profile>>(kProfilesFile).value_or(std::vector<Profile>{})) {
    // A stored entry that carries a built-in's id is passed over, so "minimal" can't appear twice
    // or be redefined by the file.
    if (!is_builtin_profile_id(p.id)) out.push_back(std::move(p));
  }
  return out;
}

Result<void> Store::save_profile(Profile profile) const {
  // Both tests are needed: the flag catches a built-in sent under another id, the id catches one
  // sent with its flag cleared.
  if (profile.builtin || is_builtin_profile_id(profile.id)) return std::unexpected(built_in(profile.id));
  profile.builtin = false;
  return done(change_record<std::vector<Profile>>(dir_ / kProfilesFile, [&](std::vector<Profile>& stored) {
    auto taken = [&](std::string_view id) {
      return is_builtin_profile_id(id) || std::ranges::any_of(stored, [&](const Profile& p) { return p.id == id; });
    };
    // The editor sends a new profile without an id; a fresh one keeps two new
    // profiles from landing in one entry.
    if (profile.id.empty()) {
      // Draws again until the id is free among the profiles just loaded for this change, not among
      // a list read earlier.
      do {
        profile.id = "user-" + random_hex12();
      } while (taken(profile.id));
    }
    // A known id replaces its entry in place and so keeps its position in the list; an id not yet
    // stored is appended as given.
    auto same = std::ranges::find_if(stored, [&](const Profile& p) { return p.id == profile.id; });
    if (same != stored.end()) {
      *same = std::move(profile);
    } else {
      stored.push_back(std::move(profile));
    }
    return Result<void>{};
  }));
}

Result<void> Store::delete_profile(std::string_view id) const {
  if (is_builtin_profile_id(id)) return std::unexpected(built_in(id));
  using Profiles = std::vector<Profile>;
  return done(change_record<Profiles>(dir_ / kProfilesFile, [&](Profiles& stored) -> Result<void> {
    auto it = std::ranges::find_if(stored, [&](const Profile& p) { return p.id == id; });
    if (it == stored.end()) return std::unexpected(Error::not_found(fmt::format("profile {}", id)));
    // The id test above covers the two fixed ids; this one also keeps a stored entry whose own
    // flag says built-in.
    if (it->builtin) return std::unexpected(built_in(id));
    stored.erase(it);
    return {};
  }));
}

// ---- notes --------------------------------------------------------------------

std::map<std::string, Note> Store::notes() const { return load_json<NoteMap>(kNotesFile).value_or(NoteMap{}); }

Result<std::map<std::string, Note>> Store::set_note(std::string_view key, std::string_view note,
                                                    std::uint8_t rating) const {
  // The trimmed key is what gets stored, so " a " and "a" name the same note.
  const auto trimmed_key = util::utf8::trim(key);
  // Counted in characters, not bytes: 400 two-byte letters still pass although they take 800
  // bytes.
  if (trimmed_key.empty() || util::utf8::count_chars(trimmed_key) > kNoteKeyMaxChars) {
    return std::unexpected(Error::unsupported("the note belongs to an unknown entry"));
  }
  // Zero passes as well and means no stars, despite the range named in the message.
  if (rating > 5) return std::unexpected(Error::unsupported("the rating is 1 to 5 stars"));
  const auto text = util::utf8::trim(note);
  if (util::utf8::count_chars(text) > kNoteMaxChars) {
    return std::unexpected(
        Error::unsupported(fmt::format("the note is too long (at most {} characters)", kNoteMaxChars)));
  }
  const std::string k(trimmed_key);
  return change_record<NoteMap>(dir_ / kNotesFile, [&](NoteMap& map) -> Result<void> {
    // No stars and no text means delete. Erasing a key that isn't there changes nothing and still
    // succeeds.
    if (rating == 0 && text.empty()) {
      map.erase(k);
    } else {
      // The limit holds back new keys only: with 5000 notes stored, an existing one can still be
      // edited, while a 5001st is refused.
      if (!map.contains(k) && map.size() >= kMaxNotes) {
        return std::unexpected(Error::unsupported("too many notes; delete some first"));
      }
      map.insert_or_assign(k, Note{.note = std::string(text), .rating = rating});
    }
    return {};
  });
}

// ---- pins ---------------------------------------------------------------------

std::vector<std::string> Store::pins(std::string_view install_id) const {
  auto map = load_json<PinMap>(kPinsFile).value_or(PinMap{});
  auto it = map.find(std::string(install_id));
  return it == map.end() ? std::vector<std::string>{} : std::move(it->second);
}

Result<void> Store::set_pinned(std::string_view install_id, std::string_view component_id, bool pinned) const {
  return done(change_record<PinMap>(dir_ / kPinsFile, [&](PinMap& map) {
    const std::string key(install_id);
    // Creates an empty list for an installation without pins; the emptiness test at the end takes
    // it out again, so unpinning under an unknown id leaves no empty entry behind.
    auto& list = map[key];
    if (pinned) {
      // Pinning twice keeps one entry, and the list stays in the order the pins were made.
      if (std::ranges::find(list, component_id) == list.end()) list.emplace_back(component_id);
    } else {
      std::erase(list, component_id);
    }
    if (list.empty()) map.erase(key);
    return Result<void>{};
  }));
}

}  // namespace lvkw_core::manager
