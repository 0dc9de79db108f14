/*
 * Answers HTTP requests from pages and tests, and carries page commands to the dispatcher and
 * their replies back. A page's command is read and recorded on a request thread, then posted to
 * the interface thread, where it is parked, given a canned answer or dispatched. Its envelope goes
 * through deliver() into the page's channel, from which the stream handler writes it out. The test
 * endpoints change the hooks, host and fetcher that this path meets. Handlers are registered in
 * the constructor, start() binds and listens, and stop() needs the channels to be still alive.
 */
#include "tests/ui/bridge/bridge_server.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/assets.hpp"
#include "app/bridge_message.hpp"

namespace lvkw_bridge {

namespace json = lvkw_core::util::json;
using json::Json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBridgePrefix = "/__bridge/";
constexpr std::string_view kTestPrefix = "/__test/";
constexpr std::string_view kTokenHeader = "X-Lvkw-Token";
// A stream looks at its channel this often, so that it notices a page that
// went away and a bench that stops.
constexpr auto kStreamPoll = 250ms;
// How long /__test/invoke waits for a command's answer.
constexpr auto kTestInvokeLimit = 120s;

// Compares without an early exit, so the time taken tells nothing of the token.
bool same_secret(std::string_view a, std::string_view b) {
  // The loop below indexes both texts by the length of a, so unequal sizes must be turned away
  // first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // XOR leaves a bit set where two bytes differ and OR keeps it to the end: 'a' (0x61) against 'c'
  // (0x63) adds 0x02, which later equal bytes cannot clear.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void send_json(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(json::compact(body), "application/json");
}

void refuse(httplib::Response& res, int status, std::string text) {
  send_json(res, Json{{"error", std::move(text)}}, status);
}

// The request's body as a JSON object; refuses the request otherwise.
std::optional<Json> object_body(const httplib::Request& req, httplib::Response& res) {
  // Valid JSON of another kind, such as [] or 3, is refused like text that does not parse, so
  // handlers can look up keys without checking the type again.
  auto parsed = json::parse(req.body);
  if (!parsed || !parsed->is_object()) {
    refuse(res, 400, "the body is a JSON object");
    return std::nullopt;
  }
  return std::move(*parsed);
}

// When it returns nothing the 400 is already written to res, so the caller just returns. An empty
// text counts as present.
std::optional<std::string> text_field(const Json& body, std::string_view key, httplib::Response& res) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) {
    refuse(res, 400, std::string("`") + std::string(key) + "` is a text");
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Whole milliseconds from 0 to 10 minutes.
std::optional<std::chrono::milliseconds> ms_field(const Json& body, std::string_view key, httplib::Response& res) {
  const auto it = body.find(key);
  // The type test comes first because get() on a text would throw. 600000 passes; 600001, -1 and
  // 1.5 are refused.
  if (it == body.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
      it->get<std::int64_t>() > 600'000) {
    refuse(res, 400, std::string("`") + std::string(key) + "` is whole milliseconds from 0 to 600000");
    return std::nullopt;
  }
  return std::chrono::milliseconds(it->get<std::int64_t>());
}

}  // namespace

BridgeServer::BridgeServer(lvkw_app::Commands& commands, BridgeHost& host, UiThread& ui, Channels& channels,
                           std::shared_ptr<lvkw_test::WorldFetcher> fetcher, std::string token)
    : commands_(commands),
      host_(host),
      ui_(ui),
      channels_(channels),
      fetcher_(std::move(fetcher)),
      token_(std::move(token)),
      server_(std::make_unique<httplib::Server>()) {
  // Streams hold a thread each for as long as a page lives.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The handlers capture this and read expected_host_ when a request comes, so they can be
  // registered before start() knows the port.
  routes();
}

// May follow an explicit stop(): the thread is then no longer joinable, so it is not joined twice.
BridgeServer::~BridgeServer() { stop(); }

int BridgeServer::start(int port) {
  // bind_to_port() reports only success or failure, so the requested port itself becomes the
  // result; for port 0 the system picks one and bind_to_any_port() returns it.
  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return -1;
  expected_host_ = "127.0.0.1:" + std::to_string(bound);
  // Set when listening ends, so the wait below also finishes if the accept loop fails at once and
  // is_running() never turns true. It is shared because the thread outlives this function's frame.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // httplib's stop() does nothing until the accept loop runs: a stop that came
  // earlier would leave the loop running for ever.
  while (!server_->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

// The channels stop first: that wakes streams waiting in next() and makes them finish, so their
// request threads can be joined. The join also waits for other running handlers, so a
// /__test/invoke still waiting for its answer delays it. After a failed start() there is no thread
// to join.
void BridgeServer::stop() {
  channels_.stop();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Adds the page's id to an envelope and queues it as a reply: {"ok":true,"value":1} for id 7
// becomes the same object with "id":7, by which the page can match it to its request.
void BridgeServer::deliver(const std::string& channel, const Json& id, const std::string& envelope) {
  auto parsed = json::parse(envelope);
  // An envelope that is not a JSON object still produces a failed reply, so the page is not left
  // waiting.
  Json message = parsed && parsed->is_object() ? std::move(*parsed)
                                               : Json{{"ok", false}, {"text", "malformed envelope: " + envelope}};
  message["id"] = id;
  channels_.reply(channel, message);
}

// The order is hold, canned answer, dispatch. Parking does not use up a one-time canned answer,
// and an answer set while the command is parked applies once it is released.
void BridgeServer::run_invocation(Invocation invocation, bool released) {
  // park_if_held() moves the invocation away when it returns true, so nothing may read it after
  // that.
  if (!released && hooks_.park_if_held(invocation)) return;
  if (auto canned = hooks_.take_canned(invocation.command)) {
    deliver(invocation.channel, invocation.id, *canned);
    return;
  }
  // The callback takes its own copies of channel and id, because the invocation is gone once this
  // function returns and the answer may come later.
  lvkw_app::run_bridge_message(commands_, invocation.message,
                               [this, channel = invocation.channel, id = invocation.id](std::string envelope) {
                                 // The reply comes on any thread; the interface thread delivers it, as in the window.
                                 ui_.post([this, channel, id, envelope = std::move(envelope)] {
                                   deliver(channel, id, envelope);
                                 });
                               });
}

// httplib tries patterns in the order they were registered, so the catch-all GET for the window's
// files has to stay last. Handlers run on request threads; commands are therefore posted to the
// interface thread instead of being run here.
void BridgeServer::routes() {
  httplib::Server& s = *server_;
  s.set_default_headers({{"Content-Security-Policy", std::string(lvkw_app::kContentSecurityPolicy)},
                         {"Cache-Control", "no-store"}});

  // A page elsewhere, or a DNS-rebinding name, must not drive a dispatcher
  // that writes files: the exact Host and, below the command paths, the token.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A missing Host header reads as an empty text and is refused too.
    if (req.get_header_value("Host") != expected_host_) {
      refuse(res, 403, "wrong host");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool bridge = req.path.starts_with(kBridgePrefix);
    if (bridge || req.path.starts_with(kTestPrefix)) {
      std::string given = req.get_header_value(std::string(kTokenHeader).c_str());
      // A browser's EventSource cannot set headers, so the stream may carry its token in the
      // query. The query counts only when the header is empty: a wrong header is not rescued by a
      // right parameter.
      if (given.empty() && req.path == "/__bridge/stream") given = req.get_param_value("token");
      if (!same_secret(given, token_)) {
        refuse(res, 403, "wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Opening the channel queues its hello frame, from which the page learns the id to send with its
  // commands. httplib calls the provider repeatedly until it returns false or the sink is done,
  // then runs the last callback, which closes the channel; later replies to it are dropped.
  s.Get("/__bridge/stream", [this](const httplib::Request&, httplib::Response& res) {
    const std::string id = channels_.open();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id](std::size_t, httplib::DataSink& sink) {
          auto frame = channels_.next(id, kStreamPoll);
          // A failed write returns false, which ends the stream.
          if (frame) return sink.write(frame->data(), frame->size());
          // No frame means either a quiet poll or a closed or stopped channel; only the latter
          // ends the response in the regular way.
          if (!channels_.is_open(id)) {
            sink.done();
            return true;
          }
          // After a quiet poll there was no write that could fail, so the connection is checked
          // here to notice a page that left.
          return sink.is_writable();
        },
        [this, id](bool) { channels_.close(id); });
  });

  s.Post("/__bridge/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto channel = text_field(*body, "channel", res);
    if (!channel) return;
    auto message = text_field(*body, "message", res);
    if (!message) return;
    const auto id = body->find("id");
    // The id is echoed in the reply, so null, objects and arrays are refused before anything is
    // queued.
    if (id == body->end() || !(id->is_string() || id->is_number())) return refuse(res, 400, "`id` is a text or a number");
    // Read here as well as in the routine, for the hooks that go by name; a
    // message that cannot be read gets the routine's own refusal.
    auto call = lvkw_app::read_bridge_message(*message);
    // The request is still accepted with 202 and the refusal travels on the channel, like any
    // other reply. Such a message has no readable command name, so it is neither recorded nor held
    // or canned.
    if (!call) {
      ui_.post([this, channel = *channel, id = *id, text = std::move(call.error())]() mutable {
        deliver(channel, id, lvkw_app::shell_text_envelope(std::move(text)));
      });
      return send_json(res, Json{{"accepted", true}}, 202);
    }
    Invocation invocation{*channel, *id, std::move(call->name), std::move(call->args), std::move(*message)};
    // Recorded before posting, so by the time the page has its 202 the command is already listed,
    // even if it is later parked or answered without dispatch.
    hooks_.record(invocation);
    ui_.post([this, invocation = std::move(invocation)]() mutable { run_invocation(std::move(invocation)); });
    send_json(res, Json{{"accepted", true}}, 202);
  });

  // ---- test endpoints ----
  s.Post("/__test/invoke", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto command = text_field(*body, "command", res);
    if (!command) return;
    const auto args = body->find("args");
    // Missing and null args both become an empty object.
    const std::string message =
        lvkw_app::bridge_message_text(*command, args == body->end() || args->is_null() ? Json::object() : *args);
    // Shared with the callback, because this handler may give up at the limit while the command
    // still runs; a late answer then still has a live promise to fill.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto envelope = answer->get_future();
    const bool posted = ui_.post([this, message, answer] {
      lvkw_app::run_bridge_message(commands_, message, [answer](std::string e) { answer->set_value(std::move(e)); });
    });
    // If the interface thread did not take the work, the wait is skipped and the 504 goes out at
    // once.
    if (!posted || envelope.wait_for(kTestInvokeLimit) != std::future_status::ready) {
      return refuse(res, 504, "no answer");
    }
    res.set_content(envelope.get(), "application/json");
  });
  s.Get("/__test/invocations", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, hooks_.invocations());
  });
  s.Get("/__test/calls", [this](const httplib::Request&, httplib::Response& res) { send_json(res, host_.calls()); });
  s.Get("/__test/fetched", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, fetcher_->fetched());
  });
  s.Post("/__test/next-folder", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    // Cancel wins when a path is given as well; a path is required only without it.
    if (body->value("cancel", false) == true) {
      host_.queue_folder(std::nullopt);
    } else {
      auto path = text_field(*body, "path", res);
      if (!path) return;
      host_.queue_folder(*path);
    }
    send_json(res, Json::object());
  });
  s.Post("/__test/hold", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto command = text_field(*body, "command", res);
    if (!command) return;
    hooks_.hold(*command);
    send_json(res, Json::object());
  });
  s.Post("/__test/release", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto command = text_field(*body, "command", res);
    if (!command) return;
    // The default is built from an unsigned zero because is_number_unsigned() is false for a Json
    // made from a signed one. A sent 2 passes; -1 and 1.5 are refused.
    const Json keep = body->value("keep", Json(std::uint64_t{0}));
    if (!keep.is_number_unsigned()) return refuse(res, 400, "`keep` is a whole number");
    // Each released invocation is posted separately, in parked order, and goes through
    // run_invocation() again, where a canned answer can still take it.
    for (Invocation& parked : hooks_.release(*command, keep.get<std::size_t>())) {
      ui_.post([this, parked = std::move(parked)]() mutable { run_invocation(std::move(parked), true); });
    }
    send_json(res, Json::object());
  });
  s.Post("/__test/fail", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto command = text_field(*body, "command", res);
    if (!command) return;
    Json envelope{{"ok", false}};
    // If both are given, error is used and text ignored; a malformed error is refused even beside
    // a valid text.
    if (const auto error = body->find("error"); error != body->end()) {
      if (!error->is_object() || !error->contains("code") || !error->contains("message")) {
        return refuse(res, 400, "`error` is {\"code\", \"message\"}");
      }
      envelope["error"] = *error;
    } else if (const auto text = body->find("text"); text != body->end() && text->is_string()) {
      envelope["text"] = *text;
    } else {
      return refuse(res, 400, "give `error` {code, message} or `text`");
    }
    // Stored as text without an id, since the same envelope may answer several invocations;
    // deliver() adds each one's id.
    hooks_.can(*command, json::compact(envelope), body->value("always", false) == true);
    send_json(res, Json::object());
  });
  s.Post("/__test/answer", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto command = text_field(*body, "command", res);
    if (!command) return;
    // Looked up with find() so that a missing value is told apart from an explicit null, which is
    // a valid answer.
    const auto value = body->find("value");
    if (value == body->end()) return refuse(res, 400, "`value` is the answer (null allowed)");
    hooks_.can(*command, json::compact(Json{{"ok", true}, {"value", *value}}), body->value("always", false) == true);
    send_json(res, Json::object());
  });
  s.Post("/__test/emit", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto name = text_field(*body, "name", res);
    if (!name) return;
    host_.emit(*name, body->value("payload", Json(nullptr)));
    send_json(res, Json::object());
  });
  s.Post("/__test/pace", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto event = text_field(*body, "event", res);
    if (!event) return;
    auto ms = ms_field(*body, "ms", res);
    if (!ms) return;
    host_.pace(*event, *ms);
    send_json(res, Json::object());
  });
  s.Post("/__test/hold-event", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto event = text_field(*body, "event", res);
    if (!event) return;
    const Json skip = body->value("skip", Json(0));
    if (!skip.is_number_unsigned()) return refuse(res, 400, "`skip` is a whole number");
    host_.hold_event(*event, skip.get<std::size_t>());
    send_json(res, Json::object());
  });
  s.Post("/__test/release-event", [this](const httplib::Request&, httplib::Response& res) {
    host_.release_event();
    send_json(res, Json::object());
  });
  s.Post("/__test/fetch-delay", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    auto match = text_field(*body, "match", res);
    if (!match) return;
    auto ms = ms_field(*body, "ms", res);
    if (!ms) return;
    fetcher_->slow_down(*match, *ms);
    send_json(res, Json::object());
  });
  s.Post("/__test/fetch", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    // The whole body is the new map, so the fetcher checks it and its error text becomes the 400.
    if (auto replaced = fetcher_->replace(*body); !replaced) return refuse(res, 400, replaced.error());
    send_json(res, Json::object());
  });

  // ---- the window's files ----
  s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/index.html"); });
  s.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    // Unknown GET paths below the command prefixes end here as 404 and are not looked up among the
    // assets.
    if (req.path.starts_with(kBridgePrefix) || req.path.starts_with(kTestPrefix)) {
      res.status = 404;
      return;
    }
    auto asset = lvkw_app::find_asset(req.path);
    if (!asset) {
      res.status = 404;
      return;
    }
    res.set_content(asset->bytes, std::string(asset->mime_type));
  });
}

}  // namespace lvkw_bridge
