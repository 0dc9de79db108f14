/*
 * Turns a plan into the JSON the interface shows. plan_view collects the hosts that are not
 * allowed, lets blocked_reason stop at the first obstacle, and then adds one view per step and
 * warning in the plan's order. The result describes the moment of the call: running processes and
 * approved hosts are looked up each time, so a plan that is blocked now can be free in a later
 * view.
 */
#include "app/plans/plan_view.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/install_reach.hpp"
#include "core/detect/running.hpp"
#include "core/exec/label.hpp"
#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "core/util/url.hpp"

namespace lvkw_app {
namespace {

namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool offline_now() {
  auto store = lvkw_core::manager::Store::open_default();
  // A store that cannot be opened counts as online, so it does not block the plan.
  return store && store->settings().offline;
}

std::optional<std::string> blocked_reason(const plan::Plan& plan, const lvkw_core::model::Install& install,
                                          bool new_install, const std::vector<std::string>& unapproved) {
  if (!new_install) {
    if (auto unreachable = unreachable_text(install, "Plans")) return unreachable;
  }
  // A running REAPER decides alone: the settings are not read then.
  if (install.program_dir) {
    // An installation without a program folder skips this check, as there is no folder to look for
    // among the processes.
    const auto running = lvkw_core::detect::reaper_running(*install.program_dir);
    if (running.found) return fmt::format("REAPER is running (pid {}). Close it first.", running.pid);
  }
  // The order of the two tests matters: the settings are opened only when some step is staging,
  // and a plan without such a step is not held up by offline mode.
  if (std::ranges::any_of(plan.steps, &plan::Step::is_staging) && offline_now()) return "Offline mode is on.";
  if (!unapproved.empty()) {
    return fmt::format("Downloads from {} are not approved yet. Approve the host to continue.",
                       fmt::join(unapproved, ", "));
  }
  return std::nullopt;
}

// Picks the one text that tells a step apart from others of its kind; kinds not listed here have
// none. An IniSet with file "a.ini", section "s", key "k" and value "1" reads "a.ini [s] k=1".
std::optional<std::string> detail_of(const plan::Step& step) {
  if (const auto* d = step.as<plan::Download>()) return d->url;
  if (const auto* r = step.as<plan::RunReaperInstaller>()) return r->target_dir;
  if (const auto* p = step.as<plan::PlaceFile>()) return p->target;
  if (const auto* r = step.as<plan::RemoveFile>()) return r->target;
  if (const auto* i = step.as<plan::IniSet>())
    return fmt::format("{} [{}] {}={}", i->file, i->section, i->key, i->value);
  return std::nullopt;
}

Json warning_view(const plan::Warning& warning) {
  Json view = Json::object();
  // The key is written even without a component, as null, so every warning has the same keys.
  view["componentId"] = text_or_null(warning.component_id);
  view["kind"] = std::string(lvkw_core::util::json::enum_text(warning.kind));
  view["message"] = warning.message;
  return view;
}

}  // namespace

Json step_view(const plan::Step& step) {
  Json bytes = nullptr;
  Json host = nullptr;
  if (const auto* download = step.as<plan::Download>()) {
    // Without a size hint the value stays null, which keeps "unknown" apart from a size of 0.
    // Steps that are not downloads keep null for both bytes and host.
    if (download->size_hint) bytes = *download->size_hint;
    if (auto url = lvkw_core::util::url::parse(download->url)) host = url->host_text();
  }
  Json view = Json::object();
  view["bytes"] = std::move(bytes);
  view["detail"] = text_or_null(detail_of(step));
  view["host"] = std::move(host);
  view["label"] = lvkw_core::exec::label(step);
  view["op"] = std::string(step.op());
  return view;
}

Json plan_view(std::string_view id, const plan::Plan& plan, const lvkw_core::model::Install& install,
               bool new_install) {
  std::vector<std::string> unapproved;
  for (const std::string& host : plan.hosts) {
    if (!lvkw_core::net::is_host_allowed(host)) unapproved.push_back(host);
  }
  // This has to come before the view is filled, because unapproved is moved into it further down.
  const auto blocked = blocked_reason(plan, install, new_install, unapproved);

  Json steps = Json::array();
  for (const plan::Step& step : plan.steps) steps.push_back(step_view(step));
  Json warnings = Json::array();
  for (const plan::Warning& warning : plan.warnings) warnings.push_back(warning_view(warning));

  Json view = Json::object();
  view["blocked"] = text_or_null(blocked);
  view["components"] = plan.components;
  view["downloadBytes"] = plan.download_bytes;
  view["hosts"] = plan.hosts;
  view["id"] = std::string(id);
  view["installId"] = plan.install_id;
  view["steps"] = std::move(steps);
  view["title"] = plan.title;
  view["unapprovedHosts"] = std::move(unapproved);
  view["warnings"] = std::move(warnings);
  return view;
}

}  // namespace lvkw_app
