#include "app/services.hpp"

namespace lvkw_app {

std::shared_ptr<const lvkw_core::net::Fetcher> Services::default_catalog_fetcher(std::string_view proxy) {
  return std::make_shared<const lvkw_core::net::HttpFetcher>(lvkw_core::net::HttpFetcher::for_catalog(proxy));
}

std::shared_ptr<const lvkw_core::net::Fetcher> Services::default_download_fetcher(std::string_view proxy) {
  return std::make_shared<const lvkw_core::net::HttpFetcher>(lvkw_core::net::HttpFetcher::with_proxy(proxy));
}

}  // namespace lvkw_app
