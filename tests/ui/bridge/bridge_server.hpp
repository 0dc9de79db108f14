// The bench's HTTP side on 127.0.0.1: the window's embedded files, the
// pages' command channel and the test endpoints (protocol in main.cpp).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "tests/support/world_fetcher.hpp"
#include "tests/ui/bridge/bridge_host.hpp"
#include "tests/ui/bridge/channels.hpp"
#include "tests/ui/bridge/command_hooks.hpp"
#include "tests/ui/bridge/ui_thread.hpp"

namespace httplib {
class Server;
}

namespace lvkw_bridge {

class BridgeServer {
 public:
  // `commands`, `host`, `ui` and `channels` must outlive the server.
  BridgeServer(lvkw_app::Commands& commands, BridgeHost& host, UiThread& ui, Channels& channels,
               std::shared_ptr<lvkw_test::WorldFetcher> fetcher, std::string token);
  ~BridgeServer();  // stop()

  // Binds 127.0.0.1:port (0: a free one) and serves on a thread of its own;
  // the bound port, or -1.
  int start(int port);
  // Ends the streams and the listener and joins.
  void stop();

 private:
  void routes();
  // Runs a page's command on the interface thread: held, canned or dispatched.
  // A released invocation is not parked again, though its hold may go on.
  void run_invocation(Invocation invocation, bool released = false);
  void deliver(const std::string& channel, const lvkw_core::util::json::Json& id, const std::string& envelope);

  lvkw_app::Commands& commands_;
  BridgeHost& host_;
  UiThread& ui_;
  Channels& channels_;
  std::shared_ptr<lvkw_test::WorldFetcher> fetcher_;
  std::string token_;
  std::string expected_host_;
  CommandHooks hooks_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace lvkw_bridge
