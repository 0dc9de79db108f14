// The one failure shape the interface sees: a fixed code it reacts to and a
// message it shows. Core errors map to codes by their case; failures of the
// window shell or of blocking work answer `other` with their own text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/runtime.hpp"
#include "core/error.hpp"
#include "core/manager/store.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

namespace json = lvkw_core::util::json;

// The nine codes; no other is ever sent. The texts are in EnumTexts below.
enum class ApiCode : std::uint8_t {
  ReaperRunning,
  Offline,
  Checksum,
  HostNotAllowed,
  Registry,
  Unsupported,
  NotFound,
  Cancelled,
  Other,
};

struct ApiError {
  ApiCode code = ApiCode::Other;
  std::string message;

  // The code of the error's case and its whole display text.
  static ApiError from(const lvkw_core::Error& error);
  // The command layer's own refusal "{what} not found".
  static ApiError not_found(std::string_view what);

  std::string_view code_text() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// Any other failure, answered with code `other` and its text as it stands.
ApiError api_err(std::string text);
// A blocking task that threw or was dropped: its TaskFailure text.
ApiError api_err(const TaskFailure& failure);

// The answer of blocking work that itself answers with an ApiResult: its
// answer, or `other` with the failure's text when the task threw or was
// dropped.
template <class T>
ApiResult<T> from_task(TaskResult<ApiResult<T>> outcome) {
  if (!outcome) return std::unexpected(api_err(outcome.error()));
  return std::move(*outcome);
}

// {"code": ..., "message": ...}, in that order.
json::Json to_json(const ApiError& error);

// The store over the per-user data folder, or why there is none.
ApiResult<lvkw_core::manager::Store> open_store();

}  // namespace lvkw_app

template <>
struct lvkw_core::util::json::EnumTexts<lvkw_app::ApiCode> {
  static constexpr std::array<std::string_view, 9> texts = {
      "reaper_running", "offline",   "checksum",  "host_not_allowed", "registry",
      "unsupported",    "not_found", "cancelled", "other",
  };
};
