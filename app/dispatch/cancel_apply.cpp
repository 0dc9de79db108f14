/*
 * Sets one shared atomic flag and returns, so two calls in a row do no more than one.
 */
#include "app/dispatch/cancel_apply.hpp"

#include <atomic>

#include "core/exec/cancel.hpp"

namespace lvkw_app {

ApiResult<lvkw_core::util::json::Json> cancel_apply(Context&, const Args&) {
  lvkw_core::exec::CANCEL.store(true, std::memory_order_seq_cst);
  return lvkw_core::util::json::Json(nullptr);
}

}  // namespace lvkw_app
