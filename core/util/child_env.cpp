/*
 * Works out which variables an AppImage has changed and takes those changes back for child
 * processes. sanitize_child_env joins the two steps: appimage_env_fixes reads variables through a
 * lookup and only lists changes, and apply_env_fixes carries them out on a map such as the one
 * current_env builds. Keeping the lookup separate lets the rules run on any set of variables,
 * without touching the real environment.
 */
#include "core/util/child_env.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/util/utf8.hpp"

namespace lvkw_core::util::child_env {
namespace {

// Variables whose entries may point into the AppImage, in the order their
// fixes are emitted.
constexpr std::array<std::string_view, 21> kSearchPathVars = {
    "LD_LIBRARY_PATH",     "LD_PRELOAD",          "PATH",
    "XDG_DATA_DIRS",       "XDG_CONFIG_DIRS",     "GIO_EXTRA_MODULES",
    "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GTK_PATH",
    "GTK_EXE_PREFIX",      "GTK_IM_MODULE_FILE",  "GST_PLUGIN_PATH",
    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SCANNER", "GSETTINGS_SCHEMA_DIR",
    "PERLLIB",             "PYTHONHOME",          "PYTHONPATH",
    "QT_PLUGIN_PATH",      "WEBKIT_EXEC_PATH",    "WEBKIT_INJECTED_BUNDLE_PATH"};

constexpr std::array<std::string_view, 4> kImageMarkers = {"APPDIR", "APPIMAGE", "ARGV0", "OWD"};

}  // namespace

std::optional<std::string> process_var(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<EnvFix> appimage_env_fixes(const VarLookup& lookup) {
  // Values that are not text are treated as unset.
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto v = lookup(name);
    if (v && !utf8::is_valid(*v)) return std::nullopt;
    return v;
  };

  std::vector<EnvFix> fixes;
  const auto appdir = text("APPDIR");
  if (!appdir || !text("APPIMAGE") || appdir->empty()) return fixes;
  std::string_view prefix = *appdir;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // APPDIR "/" would make every absolute entry look like part of the image
  // and strip PATH bare; treat it like an empty APPDIR.
  if (prefix.empty()) return fixes;

  for (auto name : kSearchPathVars) {
    const auto value = text(name);
    if (!value) continue;
    std::vector<std::string_view> kept;
    bool dropped = false;
    std::string_view rest = *value;
    // With APPDIR "/tmp/img/", the prefix is "/tmp/img", and a PATH of "/tmp/img/bin::/usr/bin"
    // becomes "/usr/bin": the first entry is dropped and the empty one skipped.
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        if (entry.starts_with(prefix)) {
          dropped = true;
        } else {
          kept.push_back(entry);
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A value without image entries gets no fix and so keeps its exact text, empty entries
    // included.
    if (!dropped) continue;
    // Removed instead of set to an empty text, which some programs read as the current folder.
    if (kept.empty()) {
      fixes.push_back({std::string(name), std::nullopt});
      continue;
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) joined += ':';
      joined += kept[i];
    }
    fixes.push_back({std::string(name), std::move(joined)});
  }
  for (auto name : kImageMarkers) {
    if (text(name)) fixes.push_back({std::string(name), std::nullopt});
  }
  return fixes;
}

ChildEnv current_env() {
  ChildEnv env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    // Skips entries without "=" or without a name, which could not be written back as NAME=value.
    if (eq == std::string_view::npos || eq == 0) continue;
    // emplace keeps the first of two entries with the same name, which is also the one getenv
    // finds.
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

void apply_env_fixes(ChildEnv& env, const std::vector<EnvFix>& fixes) {
  for (const auto& fix : fixes) {
    if (fix.value) {
      env[fix.name] = *fix.value;
    } else {
      env.erase(fix.name);
    }
  }
}

// The fixes come from the real environment of this process, not from env, so they replace whatever
// env holds for the variables concerned.
void sanitize_child_env(ChildEnv& env) { apply_env_fixes(env, appimage_env_fixes(process_var)); }

}  // namespace lvkw_core::util::child_env
