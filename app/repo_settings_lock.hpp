// The one way the command layer changes repos.json and the process-wide list
// of approved hosts.
//
// Every change of the repository settings is one Store::update_repo_settings
// made while the lock's mutex is held, and ends by publishing: the file's
// approved hosts plus the pending hosts go to net::set_approved_hosts. The
// pending hosts are those allowed in this run that the file does not hold:
// the host of each repository being added (one entry per hold, while the
// fetch of its index runs) and every host whose save failed, which stays
// allowed for the rest of the run. So concurrent changes never lose a host,
// and an approval during a fetch never withdraws the host that fetch needs.
//
// Thread safety: any thread. The mutex is held only for the file's read and
// write and the publication, never across a fetch or another wait; nothing
// takes the state lock or the catalog gate while holding it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/manager/store.hpp"
#include "core/repos.hpp"

namespace lvkw_app {

class RepoSettingsLock {
 public:
  using Change = std::function<lvkw_core::Result<void>(lvkw_core::repos::RepoSettings&)>;

  // A host allowed while its holder lives (a repository being added, until
  // its index has been fetched and saved or refused). Ending it withdraws
  // this one entry and publishes.
  class HostHold {
   public:
    HostHold(HostHold&& other) noexcept;
    HostHold& operator=(HostHold&& other) noexcept;
    HostHold(const HostHold&) = delete;
    HostHold& operator=(const HostHold&) = delete;
    ~HostHold() { release(); }
    // Withdraws the host now; later calls do nothing.
    void release();

   private:
    friend class RepoSettingsLock;
    HostHold(RepoSettingsLock* lock, lvkw_core::manager::Store store, std::string host)
        : lock_(lock), store_(std::move(store)), host_(std::move(host)) {}
    RepoSettingsLock* lock_;
    lvkw_core::manager::Store store_;
    std::string host_;
  };

  RepoSettingsLock() = default;
  RepoSettingsLock(const RepoSettingsLock&) = delete;
  RepoSettingsLock& operator=(const RepoSettingsLock&) = delete;

  // One change of repos.json through `store`, then publish. When the read,
  // `change` or the write fails, `keep_on_failure` join the pending hosts for
  // the rest of the run (so hosts the user approved stay allowed although
  // they are not saved), and the error is returned.
  lvkw_core::Result<lvkw_core::repos::RepoSettings> update(const lvkw_core::manager::Store& store, const Change& change,
                                                           std::span<const std::string> keep_on_failure = {});

  // Allows `host` from now until the hold ends, and publishes.
  // REQUIRES: the lock outlives the hold.
  [[nodiscard]] HostHold hold(const lvkw_core::manager::Store& store, std::string host);

  // The pending hosts now, held ones first; for tests and diagnostics.
  std::vector<std::string> pending() const;

 private:
  // REQUIRES: mu_ held.
  void publish_locked(const lvkw_core::manager::Store& store);
  void withdraw(const lvkw_core::manager::Store& store, const std::string& host);

  mutable std::mutex mu_;
  // The file's approved hosts as last read or saved; none before the first
  // publication, which then reads them leniently, as start-up does.
  std::optional<std::vector<std::string>> file_hosts_;
  std::vector<std::string> held_;     // one entry per live hold
  std::vector<std::string> unsaved_;  // saves that failed; kept for the run
};

}  // namespace lvkw_app
