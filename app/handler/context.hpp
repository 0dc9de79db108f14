// What a command handler gets besides its arguments, and the shape of a
// handler. Every handler may reach all of it; the table's injected column
// records which of the shared state and the application handle a command
// is declared to use.
#pragma once

#include <functional>
#include <string_view>

#include "app/api_error.hpp"
#include "app/handler/args.hpp"
#include "app/host.hpp"
#include "app/runtime.hpp"
#include "app/services.hpp"
#include "app/shared.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

struct Context {
  std::string_view command;  // the table's name of the running command
  Shared& state;
  Host& host;                // the application handle
  const Services& services;
  Runtime& runtime;
  AppCell& app;              // the cell the catalog loader sends boot progress through
};

// A handler's answer: the JSON value, or the ApiError the page receives.
using HandlerFn = ApiResult<lvkw_core::util::json::Json> (*)(Context&, const Args&);
using Handler = std::function<ApiResult<lvkw_core::util::json::Json>(Context&, const Args&)>;

}  // namespace lvkw_app
