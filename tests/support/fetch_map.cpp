/*
 * Turns a JSON map of addresses into a configured FakeFetcher. read_fetch_map parses the file and
 * passes the map on to fetch_map_from, which expands names, rejects repeated keys and gives each
 * address to apply_map_entry. set_fetch_entry takes the same last step for one address of a
 * fetcher that already exists. Errors travel back as texts, and an entry is checked in full before
 * it touches the fetcher.
 */
#include "tests/support/fetch_map.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/util/read_all.hpp"
#include "tests/support/document_marks.hpp"
#include "tests/support/env_names.hpp"

namespace lvkw_test {

namespace fs = std::filesystem;
namespace json = lvkw_core::util::json;
using json::Json;
using lvkw_core::Error;

namespace {

constexpr std::string_view kHostPolicyKey = "hostPolicy";

std::unexpected<std::string> map_refused(std::string_view url, std::string_view what) {
  return std::unexpected(fmt::format("fetch map: {}: {}", url, what));
}

// Answers nullopt for an unknown kind and leaves the message to the caller, which knows the
// address.
std::optional<Error> map_fetch_error(std::string_view kind, std::string text) {
  if (kind == "network") return Error::network(std::move(text));
  if (kind == "host_not_allowed") return Error::host_not_allowed(std::move(text));
  if (kind == "cancelled") return Error::cancelled(std::move(text));
  if (kind == "other") return Error::other(std::move(text));
  return std::nullopt;
}

// An integer literal within [low, high].
std::optional<std::int64_t> map_integer_in(const Json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return std::nullopt;
  // Tested as unsigned first, because a literal above the int64 range would wrap in the conversion
  // below: 18446744073709551615 would become -1, which a negative `low` could let through. The
  // cast of `high` relies on it not being negative.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return std::nullopt;
  const auto n = value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

// Serves one entry whose texts are already expanded.
std::expected<void, std::string> apply_map_entry(FakeFetcher& fetcher, const std::string& url, const Json& entry,
                                             const fs::path& base) {
  if (!entry.is_object()) return map_refused(url, "an entry is an object");
  if (auto dup = json::duplicate_key(entry)) return map_refused(url, fmt::format("`{}` given twice", *dup));
  std::chrono::milliseconds delay{0};
  const Json* form = nullptr;
  std::string form_name;
  // Keys may come in any order, so this pass only collects the delay and the one answer form; the
  // form's value is checked after the loop.
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    const std::string& key = it.key();
    if (key == "delayMs") {
      const auto ms = map_integer_in(it.value(), 0, 600'000);
      if (!ms) return map_refused(url, "`delayMs` is a whole number of milliseconds up to 600000");
      delay = std::chrono::milliseconds(*ms);
    } else if (key == "file" || key == "body" || key == "error" || key == "status") {
      if (form) return map_refused(url, fmt::format("both `{}` and `{}`; an entry has one answer", form_name, key));
      form = &it.value();
      form_name = key;
    } else {
      return map_refused(url, fmt::format("unknown entry form `{}`", key));
    }
  }
  if (!form) return map_refused(url, "no answer (`file`, `body`, `error` or `status`)");

  if (form_name == "file") {
    if (!form->is_string()) return map_refused(url, "`file` is a path");
    // An absolute path in the map replaces `base` here, as the path operator defines it.
    const fs::path file = base / form->get<std::string>();
    auto bytes = lvkw_core::util::read(file);
    if (!bytes) return map_refused(url, fmt::format("cannot read {}: {}", file.string(), bytes.error().message()));
    auto filled = fill_document_marks(std::move(*bytes), base);
    if (!filled) return map_refused(url, fmt::format("{}: {}", file.string(), filled.error()));
    fetcher.serve(url, std::move(*filled));
  } else if (form_name == "body") {
    if (!form->is_string()) return map_refused(url, "`body` is a text");
    auto filled = fill_document_marks(form->get<std::string>(), base);
    if (!filled) return map_refused(url, filled.error());
    fetcher.serve(url, std::move(*filled));
  } else if (form_name == "error") {
    // The lookups run only on an object; otherwise both iterators stay default-made. The condition
    // below must therefore test is_object first, so that they are not compared with end() or
    // dereferenced. A size of exactly 2 with both keys found rules out extra keys.
    const auto kind = form->is_object() ? form->find("kind") : Json::const_iterator{};
    const auto text = form->is_object() ? form->find("text") : Json::const_iterator{};
    if (!form->is_object() || form->size() != 2 || kind == form->end() || text == form->end() ||
        !kind->is_string() || !text->is_string()) {
      return map_refused(url, "`error` is {\"kind\", \"text\"}");
    }
    auto error = map_fetch_error(kind->get<std::string>(), text->get<std::string>());
    if (!error) {
      return map_refused(url, fmt::format("unknown error kind \"{}\" (network, host_not_allowed, cancelled, other)",
                                      kind->get<std::string>()));
    }
    fetcher.fail(url, std::move(*error));
  } else {
    // A status below 300, such as 200, is refused: a successful answer is given by `file` or
    // `body`.
    const auto status = map_integer_in(*form, 300, 599);
    if (!status) return map_refused(url, "`status` is an HTTP status from 300 to 599");
    fetcher.status(url, static_cast<int>(*status));
  }
  // Set even when it is zero, so that an entry without `delayMs` clears the delay left by an
  // earlier one.
  fetcher.delay(url, delay);
  return {};
}

}  // namespace

std::expected<std::shared_ptr<FakeFetcher>, std::string> read_fetch_map(const fs::path& file) {
  auto text = lvkw_core::util::read(file);
  if (!text) return std::unexpected(fmt::format("fetch map {}: {}", file.string(), text.error().message()));
  auto map = json::parse(*text);
  if (!map) return std::unexpected(fmt::format("fetch map {}: {}", file.string(), map.error().message()));
  return fetch_map_from(*map, file.parent_path());
}

std::expected<std::shared_ptr<FakeFetcher>, std::string> fetch_map_from(const Json& map, const fs::path& base) {
  if (!map.is_object()) return std::unexpected("fetch map: not a JSON object");
  auto expanded = expand_names_in(map);
  if (!expanded) return std::unexpected("fetch map: " + expanded.error());
  // Looks at the expanded map, so the keys compared are the final addresses and not their
  // `${NAME}` spellings.
  if (auto dup = json::duplicate_key(*expanded)) {
    return std::unexpected(fmt::format("fetch map: {}: given twice", *dup));
  }
  auto fetcher = std::make_shared<FakeFetcher>();
  for (auto it = expanded->begin(); it != expanded->end(); ++it) {
    // This key is a switch for the whole fetcher and not an address, so it must not reach
    // apply_map_entry, which would refuse a boolean. Its place among the addresses does not
    // matter.
    if (it.key() == kHostPolicyKey) {
      if (!it.value().is_boolean()) return std::unexpected("fetch map: `hostPolicy` is true or false");
      fetcher->check_policy(it.value().get<bool>());
      continue;
    }
    // The first bad entry ends the work, and the partly filled fetcher is dropped with its only
    // pointer.
    if (auto applied = apply_map_entry(*fetcher, it.key(), it.value(), base); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  return fetcher;
}

std::expected<void, std::string> set_fetch_entry(FakeFetcher& fetcher, std::string_view url, const Json& entry,
                                                 const fs::path& base) {
  // Both texts are expanded before the fetcher is touched, and apply_map_entry changes it only
  // after its own checks, so a failure leaves the address with its earlier answer and delay.
  auto expanded_url = expand_names(url);
  if (!expanded_url) return std::unexpected("fetch map: " + expanded_url.error());
  auto expanded = expand_names_in(entry);
  if (!expanded) return std::unexpected("fetch map: " + expanded.error());
  return apply_map_entry(fetcher, *expanded_url, *expanded, base);
}

}  // namespace lvkw_test
