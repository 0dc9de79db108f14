#include "core/exec/label.hpp"

#include <fmt/format.h>

#include "core/util/url.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::exec {
namespace {

using namespace plan;

// The part after the last "/" (query and fragment included), decoded when
// the decoded bytes are UTF-8.
std::string download_name(std::string_view url) {
  const auto slash = url.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::string decoded = util::url::percent_decode(tail);
  if (util::utf8::is_valid(decoded)) return decoded;
  return std::string(tail);
}

struct Labeler {
  std::string operator()(const Download& s) const { return "Download " + download_name(s.url); }
  std::string operator()(const Extract& s) const { return "Extract " + s.stage; }
  std::string operator()(const RunReaperInstaller&) const { return "Run REAPER installer"; }
  std::string operator()(const BackupProgramDir&) const { return "Back up REAPER program folder"; }
  std::string operator()(const PlaceFile& s) const { return "Install " + s.target; }
  std::string operator()(const RemoveFile& s) const { return "Remove " + s.target; }
  std::string operator()(const IniSet& s) const { return fmt::format("Set {} {}", s.file, s.key); }
  std::string operator()(const KbScriptAdd& s) const { return "Register action " + s.script; }
  std::string operator()(const KbScriptRemove& s) const { return "Unregister action " + s.script; }
  std::string operator()(const RegistryUpsert& s) const { return "Register package " + s.entry.package; }
  std::string operator()(const RegistryRemove& s) const { return "Unregister package " + s.package; }
  std::string operator()(const ReapackRemote& s) const { return "Add ReaPack repository " + s.name; }
  std::string operator()(const StateRecord& s) const { return "Record " + s.component_id; }
  std::string operator()(const StateRemove& s) const { return "Forget " + s.component_id; }
};

}  // namespace

std::string label(const plan::Step& step) { return std::visit(Labeler{}, step.data); }

}  // namespace lvkw_core::exec
