// Joining a relative path that came from outside (an index, an archive, a
// plan, a backup, the page) under a folder, so that the result always lies
// below it. Looks at no file and never fails: a refusal is none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lvkw_core::util::safe_path {

// A control character (U+0000-U+001F, U+007F-U+009F) anywhere in `text`;
// bytes that are not UTF-8 count as no control character.
bool has_control_char(std::string_view text);

// Joins the "/"-separated relative text `rel` under `base`, or refuses
// (none): an empty text, a backslash or a colon anywhere, a leading "/", an
// empty component, a component with a control character (U+0000-U+001F,
// U+007F-U+009F), a component that is ".." once trimmed, a Windows device
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9, LPT0-9, with any
// extension), or text that is not UTF-8. "." components are skipped; "." alone
// gives `base`; a text of "." components only is refused.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view rel);

// The same refusals, giving the relative path itself: its components joined
// with "/", "." ones left out ("." alone gives "."). For paths looked up from
// a descriptor of the base folder (openat, fstatat).
std::optional<std::string> safe_relative(std::string_view rel);

}  // namespace lvkw_core::util::safe_path
