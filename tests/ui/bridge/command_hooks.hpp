// What the tests put between a page's command and the dispatcher: the record
// of the commands as received, commands held before dispatch, and canned
// answers (an error, a shell text or a value) given instead of dispatching,
// once or always.
//
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/util/json.hpp"

namespace lvkw_bridge {

// One command from a page.
struct Invocation {
  std::string channel;
  lvkw_core::util::json::Json id;
  std::string command;
  lvkw_core::util::json::Json args;
  std::string message;  // as the page sent it
};

class CommandHooks {
 public:
  void record(const Invocation& invocation);
  // [{"channel", "id", "command", "args"}], in the order received.
  lvkw_core::util::json::Json invocations() const;

  void hold(std::string command);
  // Ends the hold of the command; the invocations it kept, in order. With
  // `keep`, its first `keep` invocations stay parked and the hold goes on,
  // so that later ones are answered before them.
  std::vector<Invocation> release(const std::string& command, std::size_t keep = 0);
  // Keeps the invocation when its command is held (true).
  bool park_if_held(Invocation& invocation);

  // The envelope to answer the command's next invocations with.
  void can(std::string command, std::string envelope, bool always);
  std::optional<std::string> take_canned(const std::string& command);

 private:
  struct Canned {
    std::string envelope;
    bool always = false;
  };
  mutable std::mutex mutex_;
  lvkw_core::util::json::Json received_ = lvkw_core::util::json::Json::array();
  std::set<std::string, std::less<>> held_;
  std::vector<Invocation> parked_;
  std::map<std::string, Canned, std::less<>> canned_;
};

}  // namespace lvkw_bridge
