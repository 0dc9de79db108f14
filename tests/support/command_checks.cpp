#include "tests/support/command_checks.hpp"

#include <variant>

namespace lvkw_test {

std::string outcome_text(const lvkw_app::Outcome& outcome) {
  if (const auto* value = std::get_if<Json>(&outcome)) return value_text(*value);
  if (const auto* error = std::get_if<lvkw_app::ApiError>(&outcome)) return "error " + to_json(*error).dump();
  return "shell " + std::get<lvkw_app::ShellError>(outcome).text;
}

std::string value_text(const Json& value) { return "value " + value.dump(); }

std::string error_text(lvkw_app::ApiCode code, std::string_view message) {
  return outcome_text(lvkw_app::ApiError{code, std::string(message)});
}

std::vector<Json> host_calls(const RecordingHost& host, std::string_view call) {
  std::vector<Json> out;
  for (const auto& entry : host.log()) {
    if (entry.kind == RecordingHost::Entry::Kind::Call && entry.name == call) out.push_back(entry.payload);
  }
  return out;
}

}  // namespace lvkw_test
