// The names users see for catalog components, and the extensions a
// component is assumed to need from what its description says. Index
// readers give raw package names (often file names); these rules make them
// readable. Pure functions; none of them fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lvkw_core::display {

// The display name of component `id` whose index gives `name`.
std::string display_name(std::string_view id, std::string_view name);

// The ids of ReaImGui, js_ReaScriptAPI and SWS, in this order, for each one
// the description mentions.
std::vector<std::string> guess_requires(std::string_view description);

// Whether `phrase` occurs in `text` where no letter or digit stands right
// before it. What follows it is not looked at.
bool contains_phrase(std::string_view text, std::string_view phrase);

// Appends `item` unless an equal text is already in `list`.
void add_once(std::vector<std::string>& list, std::string_view item);

}  // namespace lvkw_core::display
