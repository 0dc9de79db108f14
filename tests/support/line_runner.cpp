#include "tests/support/line_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "tests/support/env_names.hpp"
#include "tests/support/json_match.hpp"

namespace lvkw_test {

namespace json = lvkw_core::util::json;
using json::Json;
using Clock = std::chrono::steady_clock;

// One command line and, once it came, its answer. Outside the anonymous
// namespace because LineRunner::State holds it.
struct PendingCommand {
  Json id;
  std::optional<Json> expect;
  std::optional<Json> expect_error;  // a pattern of the error object
  std::optional<lvkw_app::Outcome> answer;
  std::chrono::steady_clock::time_point until;  // its answer's time limit
};

namespace {

// The error object of an answer as the page sees it; none for a value.
std::optional<Json> answer_error_object(const lvkw_app::Outcome& outcome) {
  if (const auto* error = std::get_if<lvkw_app::ApiError>(&outcome)) return lvkw_app::to_json(*error);
  if (const auto* shell = std::get_if<lvkw_app::ShellError>(&outcome)) {
    return Json{{"code", "other"}, {"message", shell->text}};
  }
  return std::nullopt;
}

Json answer_output_line(const Json& id, const lvkw_app::Outcome& outcome) {
  Json line{{"id", id}};
  if (const auto* value = std::get_if<Json>(&outcome)) {
    line["ok"] = *value;
  } else if (const auto* error = std::get_if<lvkw_app::ApiError>(&outcome)) {
    line["error"] = lvkw_app::to_json(*error);
  } else {
    line["shellError"] = std::get<lvkw_app::ShellError>(outcome).text;
  }
  return line;
}

// The mismatch line of an answer, or none when it holds what was expected.
std::optional<Json> mismatch_output_line(const PendingCommand& pending) {
  const lvkw_app::Outcome& outcome = *pending.answer;
  std::optional<std::string> at;
  std::string kind;
  Json pattern;
  if (pending.expect) {
    kind = "expect";
    pattern = *pending.expect;
    const auto* value = std::get_if<Json>(&outcome);
    at = value ? first_mismatch(pattern, *value) : std::optional<std::string>("");
  } else if (pending.expect_error) {
    kind = "expectError";
    pattern = *pending.expect_error;
    const auto error = answer_error_object(outcome);
    at = error ? first_mismatch(pattern, *error) : std::optional<std::string>("");
  }
  if (!at) return std::nullopt;
  return Json{{"id", pending.id}, {"mismatch", {{kind, pattern}, {"at", *at}}}};
}

// The keys a line of this kind may have.
std::optional<std::string> unknown_line_key(const Json& line, std::initializer_list<std::string_view> keys) {
  for (auto it = line.begin(); it != line.end(); ++it) {
    bool known = false;
    for (std::string_view key : keys) known = known || it.key() == key;
    if (!known) return it.key();
  }
  return std::nullopt;
}

std::optional<std::int64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

struct LineRunner::State {
  RecordingHost& host;
  std::mutex mutex;
  std::condition_variable answered;
  std::map<std::string, PendingCommand> commands;  // by the id's JSON text
  std::vector<std::string> order;           // ids in the order they ran
  // The ids of answers logged into the host but not printed yet, in log order.
  std::deque<std::string> answer_keys;
  std::size_t printed = 0;  // host log entries printed
  bool failed = false;

  // What the host logged before the runner started is not its to print.
  explicit State(RecordingHost& h) : host(h), printed(h.log().size()) {}

  // Logs the answer in the host's one ordered log; the key queue keeps the
  // same order because both change under this mutex.
  void answer(const std::string& key, std::string_view command, lvkw_app::Outcome outcome) {
    std::lock_guard lock(mutex);
    host.record_answer(command, outcome);
    answer_keys.push_back(key);
    commands.at(key).answer = std::move(outcome);
    answered.notify_all();
  }
};

LineRunner::LineRunner(lvkw_app::Commands& commands, RecordingHost& host, Sink out, Options options)
    : commands_(commands),
      host_(host),
      out_(std::move(out)),
      options_(std::move(options)),
      deadline_(Clock::now() + options_.timeout),
      state_(std::make_shared<State>(host)) {}

LineRunner::~LineRunner() = default;

int LineRunner::run(std::istream& in) {
  std::string text;
  std::size_t number = 0;
  bool going = true;
  while (going && std::getline(in, text)) going = run_line(++number, text);
  if (going) finish();
  flush();
  return failed() ? 1 : 0;
}

bool LineRunner::run_line(std::size_t number, std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  auto parsed = json::parse(text);
  if (!parsed) return malformed(number, parsed.error().message());
  if (!parsed->is_object()) return malformed(number, "a line is a JSON object");
  if (auto dup = json::duplicate_key(*parsed)) return malformed(number, fmt::format("`{}` given twice", *dup));
  auto line = expand_names_in(*parsed);
  if (!line) return malformed(number, line.error());

  bool going = true;
  if (line->contains("cmd")) {
    going = run_command(number, *line);
  } else if (line->contains("await")) {
    going = run_await(number, *line);
  } else if (line->contains("awaitEvent")) {
    going = run_await_event(number, *line);
  } else if (line->contains("folder")) {
    going = run_folder(number, *line);
  } else if (options_.extra) {
    if (auto handled = options_.extra(*line); !handled) going = malformed(number, handled.error());
  } else {
    going = malformed(number, "unknown line kind");
  }
  flush();
  return going;
}

bool LineRunner::run_command(std::size_t number, const Json& line) {
  if (auto key = unknown_line_key(line, {"id", "cmd", "args", "wait", "expect", "expectError"})) {
    return malformed(number, fmt::format("unknown key `{}`", *key));
  }
  const auto id = line.find("id");
  if (id == line.end() || !(id->is_string() || id->is_number_integer())) {
    return malformed(number, "a command needs an `id`, a text or an integer");
  }
  if (!line.at("cmd").is_string()) return malformed(number, "`cmd` is a text");
  const std::string name = line.at("cmd").get<std::string>();
  const Json args = line.value("args", Json::object());
  const auto wait = line.find("wait");
  if (wait != line.end() && !wait->is_boolean()) return malformed(number, "`wait` is true or false");

  PendingCommand pending{*id, std::nullopt, std::nullopt, std::nullopt, deadline_};
  if (options_.answer_timeout.count() > 0) pending.until = std::min(deadline_, Clock::now() + options_.answer_timeout);
  if (line.contains("expect") && line.contains("expectError")) {
    return malformed(number, "`expect` and `expectError` together");
  }
  if (line.contains("expect")) pending.expect = line.at("expect");
  if (const auto error = line.find("expectError"); error != line.end()) {
    if (error->is_string()) {
      pending.expect_error = Json{{"code", *error}};
    } else if (error->is_object()) {
      pending.expect_error = *error;
    } else {
      return malformed(number, "`expectError` is a code or an object");
    }
  }

  const std::string key = id->dump();
  bool taken = false;
  {
    std::lock_guard lock(state_->mutex);
    taken = state_->commands.contains(key);
    if (!taken) {
      state_->commands.emplace(key, std::move(pending));
      state_->order.push_back(key);
    }
  }
  if (taken) return malformed(number, fmt::format("the id {} is taken", key));
  // The reply may come on any thread, also after this runner is gone.
  std::shared_ptr<State> state = state_;
  const auto reply = [state, key, name](lvkw_app::Outcome outcome) { state->answer(key, name, std::move(outcome)); };
  if (!commands_.dispatch(name, args, reply)) reply(lvkw_app::ShellError{lvkw_app::unknown_command_text(name)});

  if (wait != line.end() && !wait->get<bool>()) return true;
  return wait_answer(key);
}

bool LineRunner::run_await(std::size_t number, const Json& line) {
  if (auto key = unknown_line_key(line, {"await"})) return malformed(number, fmt::format("unknown key `{}`", *key));
  const std::string key = line.at("await").dump();
  bool known = false;
  {
    std::lock_guard lock(state_->mutex);
    known = state_->commands.contains(key);
  }
  if (!known) return malformed(number, fmt::format("no command has the id {}", key));
  return wait_answer(key);
}

bool LineRunner::run_await_event(std::size_t number, const Json& line) {
  if (auto key = unknown_line_key(line, {"awaitEvent", "count", "timeoutMs"})) {
    return malformed(number, fmt::format("unknown key `{}`", *key));
  }
  if (!line.at("awaitEvent").is_string()) return malformed(number, "`awaitEvent` is an event name");
  const std::string name = line.at("awaitEvent").get<std::string>();
  std::int64_t count = 1;
  if (const auto c = line.find("count"); c != line.end()) {
    const auto n = non_negative_integer(*c);
    if (!n || *n == 0) return malformed(number, "`count` is a whole number from 1");
    count = *n;
  }
  auto until = deadline_;
  if (const auto t = line.find("timeoutMs"); t != line.end()) {
    const auto ms = non_negative_integer(*t);
    if (!ms) return malformed(number, "`timeoutMs` is a whole number of milliseconds");
    until = std::min(until, Clock::now() + std::chrono::milliseconds(std::min<std::int64_t>(*ms, 3'600'000)));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  const auto wanted = static_cast<std::size_t>(count);
  if (host_.wait_for(name, wanted, std::max(left, std::chrono::milliseconds(0)))) return true;
  flush();
  const std::size_t seen = host_.count(RecordingHost::Entry::Kind::Event, name);
  std::lock_guard lock(state_->mutex);
  state_->failed = true;
  out_(Json{{"line", number}, {"timedOut", {{"awaitEvent", name}, {"count", count}, {"seen", seen}}}});
  return false;
}

bool LineRunner::run_folder(std::size_t number, const Json& line) {
  if (auto key = unknown_line_key(line, {"folder"})) return malformed(number, fmt::format("unknown key `{}`", *key));
  const Json& folder = line.at("folder");
  if (folder.is_null()) {
    host_.queue_folder(FolderAnswer::cancelled());
  } else if (folder.is_string()) {
    host_.queue_folder(FolderAnswer::chosen(folder.get<std::string>()));
  } else {
    return malformed(number, "`folder` is a path or null");
  }
  return true;
}

bool LineRunner::malformed(std::size_t number, std::string reason) {
  flush();
  std::lock_guard lock(state_->mutex);
  state_->failed = true;
  out_(Json{{"line", number}, {"malformed", std::move(reason)}});
  return false;
}

bool LineRunner::wait_answer(const std::string& key) {
  bool came = false;
  bool whole_run = true;
  {
    std::unique_lock lock(state_->mutex);
    const PendingCommand& pending = state_->commands.at(key);
    whole_run = pending.until >= deadline_;
    came = state_->answered.wait_until(lock, pending.until, [&] { return pending.answer.has_value(); });
  }
  flush();
  if (!came) print_timeout(whole_run);
  return came;
}

bool LineRunner::finish() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(state_->mutex);
    keys = state_->order;
  }
  for (const std::string& key : keys) {
    if (!wait_answer(key)) return false;
  }
  return true;
}

void LineRunner::print_timeout(bool whole_run) {
  const std::vector<Json> open = open_ids();
  std::lock_guard lock(state_->mutex);
  state_->failed = true;
  if (whole_run) {
    out_(Json{{"timedOut", {{"timeoutMs", options_.timeout.count()}, {"open", open}}}});
  } else {
    out_(Json{{"timedOut", {{"answerTimeoutMs", options_.answer_timeout.count()}, {"open", open}}}});
  }
}

void LineRunner::flush() {
  std::lock_guard lock(state_->mutex);
  const std::vector<RecordingHost::Entry> log = host_.log();
  for (; state_->printed < log.size(); ++state_->printed) {
    const RecordingHost::Entry& entry = log[state_->printed];
    switch (entry.kind) {
      case RecordingHost::Entry::Kind::Event:
        out_(Json{{"event", entry.name}, {"payload", entry.payload}});
        break;
      case RecordingHost::Entry::Kind::Call:
        out_(Json{{"host", entry.name}, {"args", Json::array({entry.payload})}});
        break;
      case RecordingHost::Entry::Kind::Answer: {
        if (state_->answer_keys.empty()) break;  // recorded by someone else
        const std::string key = state_->answer_keys.front();
        state_->answer_keys.pop_front();
        const PendingCommand& pending = state_->commands.at(key);
        out_(answer_output_line(pending.id, *pending.answer));
        if (auto mismatch = mismatch_output_line(pending)) {
          state_->failed = true;
          out_(*mismatch);
        }
        break;
      }
    }
  }
}

bool LineRunner::failed() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

std::vector<Json> LineRunner::open_ids() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Json> out;
  for (const std::string& key : state_->order) {
    const PendingCommand& pending = state_->commands.at(key);
    if (!pending.answer) out.push_back(pending.id);
  }
  return out;
}

}  // namespace lvkw_test
