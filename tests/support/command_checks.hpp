// Helpers for exact checks of command answers and of what reached the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/handler/outcome.hpp"
#include "tests/support/recording_host.hpp"

namespace lvkw_test {

// One line per outcome, so that a table of cases compares exactly and
// prints readably: "value " followed by the answer's compact JSON, "error "
// followed by the ApiError's JSON, or "shell " followed by the shell's text.
std::string outcome_text(const lvkw_app::Outcome& outcome);

// outcome_text of an answer and of an ApiError.
std::string value_text(const Json& value);
std::string error_text(lvkw_app::ApiCode code, std::string_view message);

// The payloads of the host calls of this name ("open_url", "reveal",
// "folder_dialog", ...), in order.
std::vector<Json> host_calls(const RecordingHost& host, std::string_view call);

}  // namespace lvkw_test
