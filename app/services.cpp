/*
 * Binds the default service hooks to the HTTP fetchers and the self-update code. The two update
 * functions pass their arguments straight on and return the result unchanged, errors included.
 */
#include "app/services.hpp"

#include "core/selfupdate/apply.hpp"
#include "core/selfupdate/check.hpp"

namespace lvkw_app {

// Each call builds a new fetcher from `proxy`, so one already handed out keeps the proxy it was
// built with; a changed setting needs another call.
std::shared_ptr<const lvkw_core::net::Fetcher> Services::default_catalog_fetcher(std::string_view proxy) {
  return std::make_shared<const lvkw_core::net::HttpFetcher>(lvkw_core::net::HttpFetcher::for_catalog(proxy));
}

std::shared_ptr<const lvkw_core::net::Fetcher> Services::default_download_fetcher(std::string_view proxy) {
  return std::make_shared<const lvkw_core::net::HttpFetcher>(lvkw_core::net::HttpFetcher::with_proxy(proxy));
}

lvkw_core::Result<lvkw_core::selfupdate::UpdateInfo> Services::default_check_update(
    const lvkw_core::net::Fetcher& fetcher, std::string_view current, lvkw_core::selfupdate::InstallKind kind) {
  return lvkw_core::selfupdate::check(fetcher, current, kind);
}

lvkw_core::Result<void> Services::default_apply_update(lvkw_core::selfupdate::InstallKind kind,
                                                       const std::filesystem::path& target,
                                                       const std::filesystem::path& file) {
  return lvkw_core::selfupdate::apply(kind, target, file);
}

}  // namespace lvkw_app
