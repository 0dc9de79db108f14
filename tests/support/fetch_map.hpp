// A fetch map: the network of a test world, as a JSON file.
//
//   {
//     "hostPolicy": true,
//     "https://www.reaper.fm/download.php": {"file": "reaper-download.html"},
//     "${LVKW_MAKER_INDEX}": {"file": "../data/maker.xml", "delayMs": 20},
//     "https://github.com/a/b/raw/main/index.xml": {"body": "<index/>"},
//     "https://x.invalid/slow": {"error": {"kind": "network", "text": "timed out"}},
//     "https://github.com/gone.xml": {"status": 410}
//   }
//
// Each address maps to one answer, optionally held "delayMs" first:
// - "file": the bytes of that file, relative to the map's folder;
// - "body": that text;
// - "error": a failure of the kind "network", "host_not_allowed",
//   "cancelled" or "other" with that text, as a fetcher gives them;
// - "status": Network "{url}: HTTP {status}", as the real fetcher answers a
//   status it does not accept (300 to 599).
// Served documents ("file" and "body") may hold `{{sha256:file}}` and
// `{{size:file}}`, filled from files relative to the map's folder
// (tests/support/document_marks.hpp).
// An address the map does not name answers the fake fetcher's
// "{url}: HTTP 404". "hostPolicy": true makes every answer pass
// net::check_url first (the build's host list and the approved hosts), as
// late requests and redirects meet it in the application. `${NAME}` is
// expanded in every text of the map (tests/support/env_names.hpp).
//
// Errors name the address and what is wrong; nothing is served from a map
// that has one.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/util/json.hpp"
#include "tests/support/fake_fetcher.hpp"

namespace lvkw_test {

// The fetcher of the map in `file`.
std::expected<std::shared_ptr<FakeFetcher>, std::string> read_fetch_map(const std::filesystem::path& file);

// The same from a map already read (its `${NAME}` not yet expanded); files
// are relative to `base`.
std::expected<std::shared_ptr<FakeFetcher>, std::string> fetch_map_from(const lvkw_core::util::json::Json& map,
                                                                        const std::filesystem::path& base);

// Replaces the answer of one address (`${NAME}` expanded in both), also
// while the fetcher is in use. An entry without "delayMs" drops an earlier
// delay of that address.
std::expected<void, std::string> set_fetch_entry(FakeFetcher& fetcher, std::string_view url,
                                                 const lvkw_core::util::json::Json& entry,
                                                 const std::filesystem::path& base);

}  // namespace lvkw_test
