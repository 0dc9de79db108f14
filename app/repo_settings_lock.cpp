/*
 * Keeps the process-wide approved hosts equal to the union of three lists: the hosts of the
 * settings file, those held by a HostHold, and those whose saving failed. Changes are made under
 * one mutex and end in publish_locked, which hands over the whole union again.
 */
#include "app/repo_settings_lock.hpp"

#include <algorithm>
#include <utility>

#include "core/net/policy.hpp"

namespace lvkw_app {

using lvkw_core::manager::Store;
using lvkw_core::repos::RepoSettings;

// The source loses its lock pointer, so only the new object withdraws the host.
RepoSettingsLock::HostHold::HostHold(HostHold&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), store_(other.store_), host_(std::move(other.host_)) {}

RepoSettingsLock::HostHold& RepoSettingsLock::HostHold::operator=(HostHold&& other) noexcept {
  if (this != &other) {
    // The host held so far is withdrawn before its fields are overwritten; afterwards nothing
    // would know its name.
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    store_ = other.store_;
    host_ = std::move(other.host_);
  }
  return *this;
}

void RepoSettingsLock::HostHold::release() {
  if (RepoSettingsLock* lock = std::exchange(lock_, nullptr)) lock->withdraw(store_, host_);
}

lvkw_core::Result<RepoSettings> RepoSettingsLock::update(const Store& store, const Change& change,
                                                         std::span<const std::string> keep_on_failure) {
  const std::lock_guard guard(mu_);
  auto updated = store.update_repo_settings(change);
  if (updated) {
    file_hosts_ = updated->approved_hosts;
  } else {
    for (const std::string& host : keep_on_failure) {
      if (std::ranges::find(unsaved_, host) == unsaved_.end()) unsaved_.push_back(host);
    }
  }
  // Publishing also follows a failed save, since keep_on_failure may have added hosts.
  publish_locked(store);
  return updated;
}

RepoSettingsLock::HostHold RepoSettingsLock::hold(const Store& store, std::string host) {
  const std::lock_guard guard(mu_);
  held_.push_back(host);
  publish_locked(store);
  return HostHold(this, store, std::move(host));
}

void RepoSettingsLock::withdraw(const Store& store, const std::string& host) {
  const std::lock_guard guard(mu_);
  // Removes one occurrence only. A host held twice is listed twice and stays allowed until the
  // second hold ends.
  if (const auto it = std::ranges::find(held_, host); it != held_.end()) held_.erase(it);
  publish_locked(store);
}

std::vector<std::string> RepoSettingsLock::pending() const {
  const std::lock_guard guard(mu_);
  std::vector<std::string> all = held_;
  all.insert(all.end(), unsaved_.begin(), unsaved_.end());
  return all;
}

void RepoSettingsLock::publish_locked(const Store& store) {
  // The caller must hold mu_. The file is read here only while no list is known; later successful
  // updates replace it.
  if (!file_hosts_) file_hosts_ = store.repo_settings().approved_hosts;
  std::vector<std::string> allowed = *file_hosts_;
  allowed.insert(allowed.end(), held_.begin(), held_.end());
  allowed.insert(allowed.end(), unsaved_.begin(), unsaved_.end());
  lvkw_core::net::set_approved_hosts(allowed);
}

}  // namespace lvkw_app
