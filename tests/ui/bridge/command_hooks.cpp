/*
 * Keeps the tests' rules for page commands and the record of those received, behind one mutex
 * because request threads set them while the interface thread consults them. A command meets
 * park_if_held() first, then take_canned().
 */
#include "tests/ui/bridge/command_hooks.hpp"

namespace lvkw_bridge {

using lvkw_core::util::json::Json;

void CommandHooks::record(const Invocation& invocation) {
  std::lock_guard lock(mutex_);
  received_.push_back(Json{{"channel", invocation.channel},
                           {"id", invocation.id},
                           {"command", invocation.command},
                           {"args", invocation.args}});
}

Json CommandHooks::invocations() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void CommandHooks::hold(std::string command) {
  std::lock_guard lock(mutex_);
  held_.insert(std::move(command));
}

std::vector<Invocation> CommandHooks::release(const std::string& command, std::size_t keep) {
  std::lock_guard lock(mutex_);
  if (keep == 0) held_.erase(command);
  std::vector<Invocation> out;
  std::size_t seen = 0;
  std::erase_if(parked_, [&](Invocation& parked) {
    // The count rises only for the matching command. With keep 1 and parked A1, B1, A2, releasing
    // A leaves A1 and B1 and returns A2.
    if (parked.command != command || seen++ < keep) return false;
    out.push_back(std::move(parked));
    return true;
  });
  return out;
}

bool CommandHooks::park_if_held(Invocation& invocation) {
  std::lock_guard lock(mutex_);
  if (!held_.contains(invocation.command)) return false;
  parked_.push_back(std::move(invocation));
  return true;
}

// A later answer for the same command replaces the earlier one; they do not queue up.
void CommandHooks::can(std::string command, std::string envelope, bool always) {
  std::lock_guard lock(mutex_);
  canned_.insert_or_assign(std::move(command), Canned{std::move(envelope), always});
}

std::optional<std::string> CommandHooks::take_canned(const std::string& command) {
  std::lock_guard lock(mutex_);
  const auto it = canned_.find(command);
  if (it == canned_.end()) return std::nullopt;
  // Copied first, since erasing a one-time entry destroys its text.
  std::string envelope = it->second.envelope;
  if (!it->second.always) canned_.erase(it);
  return envelope;
}

}  // namespace lvkw_bridge
