#include "core/catalog/source_cache.hpp"

#include <unistd.h>

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/util/atomic_file.hpp"
#include "core/util/json_record.hpp"
#include "core/util/read_all.hpp"
#include "core/util/text_case.hpp"
#include "core/util/time_text.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::catalog {

namespace fs = std::filesystem;
namespace chr = std::chrono;
namespace json = util::json;

namespace {
constexpr auto kCacheMetaFields =
    json::fields(json::required("fetched_at", &CacheMeta::fetched_at), json::required("url", &CacheMeta::url));
}  // namespace

JResult<CacheMeta> CacheMeta::from_json(const Json& value) {
  if (value.is_array()) {
    auto pair = util::json::decode<std::pair<std::string, std::string>>(value);
    if (!pair) return std::unexpected(std::move(pair.error()));
    return CacheMeta{std::move(pair->first), std::move(pair->second)};
  }
  return json::read_record<CacheMeta>(value, kCacheMetaFields);
}

Json to_json(const CacheMeta& meta) { return json::write_record(meta, kCacheMetaFields); }

chr::sys_seconds system_now() { return chr::time_point_cast<chr::seconds>(chr::system_clock::now()); }

bool is_valid_source_id(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  for (char c : id) {
    if (!util::text_case::is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

fs::path cache_document_path(const fs::path& cache_dir, const SourceDef& def) {
  return cache_dir / "sources" / fmt::format("{}.{}", def.id, def.kind);
}

fs::path cache_meta_path(const fs::path& cache_dir, const SourceDef& def) {
  return cache_dir / "sources" / fmt::format("{}.meta.json", def.id);
}

Result<void> write_cache_file(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += fmt::format(".tmp-{}", ::getpid());
  return util::write_atomic(path, bytes, {.temp = std::move(temp)});
}

namespace {

// An optional "+", then decimal digits only, the whole text. (A "-" never
// reaches here: it separates the fields.)
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> normalized(const std::optional<std::string>& fetched_at) {
  if (!fetched_at) return std::nullopt;
  if (auto moment = parse_utc_text(*fetched_at)) return util::iso_z(*moment);
  return fetched_at;
}

}  // namespace

std::optional<chr::sys_seconds> parse_utc_text(std::string_view text) {
  text = util::utf8::trim(text);
  while (text.ends_with('Z')) text.remove_suffix(1);

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == ' ' || text[i] == 'T' || text[i] == ':') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() < 6) return std::nullopt;

  // Fields 2 to 6 are bytes. The year is at most 9999 and never negative, as a
  // "-" before it only separates.
  const auto year = read_unsigned(pieces[0]);
  if (!year || *year > 9999) return std::nullopt;
  std::uint64_t f[5] = {};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto v = read_unsigned(pieces[i + 1]);
    if (!v || *v > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
    f[i] = *v;
  }
  const chr::year_month_day date{chr::year(static_cast<int>(*year)), chr::month(static_cast<unsigned>(f[0])),
                                 chr::day(static_cast<unsigned>(f[1]))};
  if (!date.ok() || f[2] > 23 || f[3] > 59 || f[4] > 59) return std::nullopt;
  return chr::sys_days(date) + chr::hours(static_cast<int>(f[2])) + chr::minutes(static_cast<int>(f[3])) +
         chr::seconds(static_cast<int>(f[4]));
}

SourceResult load_source(const net::Fetcher& fetcher, const SourceDef& def, const fs::path& cache_dir, bool force,
                         bool offline, const Clock& now) {
  SourceResult out;
  out.info.id = def.id;
  out.info.name = def.name;
  out.info.url = def.url;

  // The id names files: anything but a plain name could reach outside the
  // cache folder, so it gets no bytes and no request.
  if (!is_valid_source_id(def.id)) {
    out.info.error = Error::other("invalid source id").message();
    return out;
  }

  const fs::path doc_path = cache_document_path(cache_dir, def);
  const fs::path meta_path = cache_meta_path(cache_dir, def);
  // A cache file that is there but cannot be read (no descriptor left, an
  // I/O error) is no missing copy: answer the error and leave the cache as
  // it is rather than fetch and write over it.
  auto doc_raw = util::read_checked(doc_path);
  auto meta_raw = doc_raw ? util::read_checked(meta_path) : doc_raw;
  if (!meta_raw) {
    out.info.error = meta_raw.error().message();
    return out;
  }
  std::optional<std::string> cached = std::move(doc_raw->bytes);
  std::optional<CacheMeta> meta;
  if (meta_raw->bytes) {
    if (auto m = util::json::read<CacheMeta>(*meta_raw->bytes)) meta = std::move(*m);
  }
  const std::optional<std::string> meta_time = meta ? std::optional(meta->fetched_at) : std::nullopt;

  auto from_cache = [&](bool ok, std::optional<std::string> error) {
    out.bytes = std::move(cached);
    out.info.ok = ok;
    out.info.error = std::move(error);
    out.info.from_cache = true;
    out.info.fetched_at = normalized(meta_time);
    return std::move(out);
  };

  if (offline) {
    if (cached) return from_cache(true, std::nullopt);
    out.info.error = "no cached copy";
    return out;
  }

  if (cached && !force && meta) {
    if (const auto fetched = parse_utc_text(meta->fetched_at)) {
      // A moment in the future gives a negative age: still fresh.
      if ((now() - *fetched).count() <= kFreshSeconds) return from_cache(true, std::nullopt);
    }
  }

  auto body = fetcher.get(def.url, kMaxSourceBytes);
  if (!body) {
    if (cached) return from_cache(false, body.error().message());
    out.info.error = body.error().message();
    return out;
  }

  // Cache write failures are not the caller's concern: the bytes are good,
  // and the next load finds the old copy or none.
  const std::string fetched_at = util::iso_z(now());
  std::error_code ec;
  fs::create_directories(doc_path.parent_path(), ec);
  if (write_cache_file(doc_path, *body)) {
    (void)write_cache_file(meta_path, util::json::compact(to_json(CacheMeta{fetched_at, def.url})));
  }
  out.bytes = std::move(*body);
  out.info.ok = true;
  out.info.fetched_at = normalized(fetched_at);
  return out;
}

}  // namespace lvkw_core::catalog
