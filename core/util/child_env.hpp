// The environment of child processes: this process's environment, cleaned of
// what an AppImage sets for itself. Nothing here fails or throws.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_core::util::child_env {

// Reads a variable; none when unset. The value is returned as raw bytes.
using VarLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A variable of this process's environment, as a VarLookup.
std::optional<std::string> process_var(std::string_view name);

// One change to a child's environment: set `value`, or remove the variable.
struct EnvFix {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EnvFix&, const EnvFix&) = default;
};

// When the application runs from an AppImage (APPDIR and APPIMAGE set), the
// changes that keep the image's own library and plug-in paths away from
// child processes. Empty otherwise. Values that are not UTF-8 count as unset.
std::vector<EnvFix> appimage_env_fixes(const VarLookup& lookup);

// A child process's environment, variable name to value.
using ChildEnv = std::map<std::string, std::string>;

// This process's environment as a ChildEnv.
ChildEnv current_env();

// Applies fixes: a value sets the variable, none removes it.
void apply_env_fixes(ChildEnv& env, const std::vector<EnvFix>& fixes);

// Applies appimage_env_fixes of this process's environment to the
// environment a child is about to be started with. Every child process the
// application starts goes through it.
void sanitize_child_env(ChildEnv& env);

}  // namespace lvkw_core::util::child_env
