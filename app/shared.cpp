/*
 * Hands the single run claim from taker to releaser. claim_run locks the state and calls
 * try_claim, which sets the label and a new cancel source together; release clears both under the
 * same lock. try_claim takes no lock itself, so a caller that already holds it does not deadlock.
 */
#include "app/shared.hpp"

namespace lvkw_app {

RunClaim& RunClaim::operator=(RunClaim&& other) noexcept {
  if (this != &other) {
    // The old claim goes first, or its label would stay in the state with no holder left to clear
    // it.
    release();
    shared_ = std::exchange(other.shared_, nullptr);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

void RunClaim::release() {
  if (Shared* shared = std::exchange(shared_, nullptr)) {
    auto state = shared->state.lock();
    state->running.reset();
    state->run_cancel.reset();
  }
}

std::optional<RunClaim> try_claim(Shared& shared, AppState& locked, std::string_view label) {
  if (locked.running) return std::nullopt;
  locked.running = std::string(label);
  locked.run_cancel.emplace();
  return RunClaim(&shared, *locked.run_cancel);
}

void cancel_run(Shared& shared) {
  auto state = shared.state.lock();
  if (state->run_cancel) state->run_cancel->request();
}

ApiResult<RunClaim> claim_run(Shared& shared, std::string_view label, std::string_view busy_text) {
  auto state = shared.state.lock();
  if (auto claim = try_claim(shared, *state, label)) return std::move(*claim);
  return std::unexpected(ApiError{ApiCode::Unsupported, std::string(busy_text)});
}

void invalidate_repos(Shared& shared) { shared.state.lock()->repo_generation += 1; }

bool AppCell::set(Host& host) {
  Host* expected = nullptr;
  return host_.compare_exchange_strong(expected, &host, std::memory_order_acq_rel);
}

}  // namespace lvkw_app
