// The source cache: every document the catalog reads (REAPER's pages,
// ReaPack's release record, ReaPack indexes) goes through load_source, which
// keeps a copy of each download with a small metadata file in the cache
// folder's "sources" and answers from that copy when it is at most six hours
// old, when the system is offline, or when the download fails. Each answer
// carries the source's state as a SourceInfo; load_source never fails.
//
// This module owns the cache's file names: "{id}.{kind}" for a document,
// "{id}.meta.json" for its metadata, each written through a sibling
// "<name>.tmp-<pid>". The metadata is written only after the document, so a
// failed document write never makes an old copy look fresh.
//
// Thread safety: load_source keeps no state; calls for distinct source ids may
// run at the same time. Two calls for one id at once are not supported (their
// temporary files share a name).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/net/net.hpp"
#include "core/util/json.hpp"

namespace lvkw_core::catalog {

using util::json::JResult;
using util::json::Json;

// One source to read.
struct SourceDef {
  std::string id;    // also the base name of its cache files: [A-Za-z0-9._-], no leading "."
  std::string name;  // copied into the SourceInfo
  std::string url;
  std::string kind;  // the cached document's extension: "html", "json" or "xml"
};

// The metadata file of a cached document.
struct CacheMeta {
  std::string fetched_at;  // util::iso_z text of the download moment
  std::string url;         // written, never compared: a moved source keeps its copy

  // An object with both keys (others ignored) or the array [fetched_at, url].
  static JResult<CacheMeta> from_json(const Json& value);
  friend bool operator==(const CacheMeta&, const CacheMeta&) = default;
};

// Keys "fetched_at", "url".
Json to_json(const CacheMeta& meta);

// What load_source answers.
struct SourceResult {
  std::optional<std::string> bytes;  // the document, when there is one
  model::SourceInfo info;
};

// Where "now" comes from; tests inject a fixed moment.
using Clock = std::function<std::chrono::sys_seconds()>;
std::chrono::sys_seconds system_now();

// Downloads are held whole in memory up to this size (512 MiB).
inline constexpr std::uint64_t kMaxSourceBytes = 536870912;
// A cached copy up to this age (in whole seconds) is fresh.
inline constexpr std::int64_t kFreshSeconds = 21600;

// The document, from the cache or the network, and the source's state.
// Offline never touches the network. Online, a fresh copy is used unless
// `force`; otherwise the document is downloaded, and a failed download falls
// back to the cached copy (with ok false and the fetch error). A source id
// that is not a plain file name is refused (no bytes, no fetch, error
// "invalid source id"), and so is a cache file that is there but cannot be
// read (error: its Io message; the cache is left as it is).
SourceResult load_source(const net::Fetcher& fetcher, const SourceDef& def, const std::filesystem::path& cache_dir,
                         bool force, bool offline, const Clock& now = system_now);

// The cache files of a source below `cache_dir`.
std::filesystem::path cache_document_path(const std::filesystem::path& cache_dir, const SourceDef& def);
std::filesystem::path cache_meta_path(const std::filesystem::path& cache_dir, const SourceDef& def);

// Whether `id` can name cache files: one plain file name of [A-Za-z0-9._-]
// that does not start with ".".
bool is_valid_source_id(std::string_view id);

// Replaces `path` whole through "<name>.tmp-<pid>" in the same folder (a
// leftover of that name is removed first); the temporary file is removed when
// the rename fails, and the target keeps its old content.
Result<void> write_cache_file(const std::filesystem::path& path, std::string_view bytes);

// A UTC moment from "YYYY-MM-DD HH:MM:SS" with "-", " ", "T" or ":" between the
// fields in any mix, trailing "Z"s allowed; none when it does not read.
std::optional<std::chrono::sys_seconds> parse_utc_text(std::string_view text);

}  // namespace lvkw_core::catalog
