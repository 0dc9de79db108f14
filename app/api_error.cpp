/*
 * Turns failures from the core, the blocking pool and the command layer into the code and message
 * pair the page receives. A core error's kind indexes a table to find its code, while plain text
 * and task failures take the code Other. open_store applies the same conversion, so a command can
 * pass its error on unchanged.
 */
#include "app/api_error.hpp"

#include <fmt/format.h>

namespace lvkw_app {

namespace {

using lvkw_core::Error;

// By the core error's case; its enumerator values are the case order.
constexpr std::array<ApiCode, 11> kCodeOfKind = {
    ApiCode::Offline,        // Network
    ApiCode::HostNotAllowed, // HostNotAllowed
    ApiCode::Checksum,       // Checksum
    ApiCode::Other,          // Parse
    ApiCode::ReaperRunning,  // ReaperRunning
    ApiCode::NotFound,       // NotFound
    ApiCode::Unsupported,    // Unsupported
    ApiCode::Registry,       // Registry
    ApiCode::Other,          // Io
    ApiCode::Cancelled,      // Cancelled
    ApiCode::Other,          // Other
};
// Kind::Other must stay the last enumerator: its value 10 plus one matches the eleven entries.
// Only the count is checked, so reordering kinds means reordering the table too.
static_assert(static_cast<std::size_t>(Error::Kind::Other) + 1 == kCodeOfKind.size());

}  // namespace

ApiError ApiError::from(const Error& error) {
  return ApiError{kCodeOfKind[static_cast<std::size_t>(error.kind())], error.message()};
}

ApiError ApiError::not_found(std::string_view what) {
  return ApiError{ApiCode::NotFound, fmt::format("{} not found", what)};
}

std::string_view ApiError::code_text() const { return json::enum_text(code); }

ApiError api_err(std::string text) { return ApiError{ApiCode::Other, std::move(text)}; }

ApiError api_err(const TaskFailure& failure) { return api_err(failure.message()); }

json::Json to_json(const ApiError& error) {
  json::Json out = json::Json::object();
  out["code"] = std::string(error.code_text());
  out["message"] = error.message;
  return out;
}

ApiResult<lvkw_core::manager::Store> open_store() {
  auto store = lvkw_core::manager::Store::open_default();
  if (!store) return std::unexpected(ApiError::from(store.error()));
  return std::move(*store);
}

}  // namespace lvkw_app
