#include "tests/support/components.hpp"

#include <gtest/gtest.h>

#include "core/registry/registry.hpp"
#include "core/repos.hpp"

namespace lvkw_test {
using namespace lvkw_core;

model::Release release(std::string_view version, const std::vector<std::string>& targets, bool pre) {
  model::Release r;
  r.version = version::Version::parse(version);
  r.pre = pre;
  r.changelog = "changes in " + std::string(version);
  r.time = "2026-01-01T00:00:00Z";
  for (const auto& t : targets) r.artifacts.push_back(model::Artifact{"https://files.example/" + t, t, {}, {}});
  return r;
}

model::ReapackIndex reateam_index() {
  return {std::string(repos::kBuiltinRepos[1].url), std::string(repos::kReaTeamExtensionsName)};
}

model::ReapackIndex maker_index() {
  return {std::string(repos::kBuiltinRepos[0].url), std::string(repos::kLumivesterRepoName)};
}

model::ReapackIndex third_party_index(std::string name) {
  return {"https://repo.example/" + name + "/index.xml", std::move(name)};
}

model::Component package(std::string id, model::SourceRef source, std::vector<model::Release> releases,
                         model::ComponentKind kind) {
  model::Component c;
  if (id.starts_with("pkg:")) {
    const auto first = id.find('/');
    const auto last = id.rfind('/');
    if (first != std::string::npos && last > first) c.category = id.substr(first + 1, last - first - 1);
  }
  c.id = std::move(id);
  c.name = c.id.substr(c.id.rfind('/') == std::string::npos ? 0 : c.id.rfind('/') + 1);
  c.kind = kind;
  c.source = std::move(source);
  c.releases = std::move(releases);
  return c;
}

plan::RegSpec reg_spec(std::string remote, std::string category, std::string package, std::string version,
                       const std::vector<std::string>& files) {
  plan::RegSpec s;
  s.remote = std::move(remote);
  s.category = std::move(category);
  s.package = std::move(package);
  s.version = std::move(version);
  for (const auto& f : files) s.files.push_back(plan::RegSpecFile{f, 0, 1});
  return s;
}

lvkw_core::model::Install install_at(const std::filesystem::path& resource_dir,
                                     std::optional<std::filesystem::path> program_dir) {
  lvkw_core::model::Install install;
  install.id = "standard";
  install.label = "REAPER";
  install.resource_dir = resource_dir;
  install.program_dir = std::move(program_dir);
  return install;
}

void register_entries(const std::filesystem::path& resource_dir, const std::vector<lvkw_core::plan::RegSpec>& specs) {
  auto reg = lvkw_core::registry::Registry::open(resource_dir, true);
  ASSERT_TRUE(reg && *reg) << (reg ? "" : reg.error().message());
  for (const auto& spec : specs) {
    auto r = (*reg)->upsert(spec);
    ASSERT_TRUE(r) << r.error().message();
  }
}

}  // namespace lvkw_test
