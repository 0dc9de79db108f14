// Profiles (named component selections), notes with star ratings and the
// records they are stored as. The store operations on them are members of
// Store (core/manager/store.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_core::manager {

using util::json::JResult;
using util::json::Json;

struct Profile {
  std::string id;
  std::string name;
  bool builtin = false;
  std::vector<std::string> components;  // component ids; "lv:*" stands for all of the maker's own
  bool theme = false;                   // add the maker's theme components when planned

  // All five keys required.
  static JResult<Profile> from_json(const Json& v);
  friend bool operator==(const Profile&, const Profile&) = default;
};

// The two profiles built into the application, in their order. Never stored.
std::vector<Profile> builtin_profiles();
bool is_builtin_profile_id(std::string_view id);

struct Note {
  std::string note;
  std::uint8_t rating = 0;  // 0 none, 1 to 5 stars

  static JResult<Note> from_json(const Json& v);
  friend bool operator==(const Note&, const Note&) = default;
};

// Limits of set_note, in Unicode characters.
inline constexpr std::size_t kNoteKeyMaxChars = 400;
inline constexpr std::size_t kNoteMaxChars = 2000;
inline constexpr std::size_t kMaxNotes = 5000;

Json to_json(const Profile& profile);
Json to_json(const Note& note);

}  // namespace lvkw_core::manager
