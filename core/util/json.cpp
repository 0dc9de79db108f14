#include "core/util/json.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "core/util/utf8.hpp"

namespace lvkw_core::util::json {
namespace {

// Builds an ordered_json from parser events, keeping repeated object keys
// (nlohmann's own DOM builder would silently keep only one of them).
class Builder {
 public:
  static constexpr std::size_t kMaxDepth = 256;

  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string msg = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg.front() == '[') {
      if (auto end = msg.find("] "); end != std::string::npos) msg.erase(0, end + 2);
    }
    error_ = std::move(msg);
    return false;
  }

  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Pointers on the stack stay valid: a container only gains members while
  // it is the innermost open one, so its parent's storage never moves.
  Json* add(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(v));
      return &top.get_ref<Json::array_t&>().back();
    }
    auto& members = static_cast<Json::object_t::Container&>(top.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool put(Json&& v) {
    add(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    // Copying and comparing values recurse once per level: a document nested
    // deeper than any record of ours is refused before it can exhaust the stack.
    if (stack_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(add(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

// In the parser's own words, with the NUL byte's line and column.
JsonError trailing_nul(std::string_view text, std::size_t pos) {
  const std::string_view before = text.substr(0, pos);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto line_start = before.rfind('\n');
  const auto column = pos - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return JsonError{fmt::format(
      "parse error at line {}, column {}: syntax error while parsing value - unexpected NUL byte; "
      "expected end of input",
      line, column)};
}

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JResult<Json> parse(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    return std::unexpected(JsonError{ex.what()});
  }
  if (!ok) return std::unexpected(JsonError{builder.error().empty() ? "invalid JSON" : builder.error()});
  // The parser takes a NUL byte for the end of the text, so `{} NUL garbage`
  // would pass. A NUL inside or before the value fails above; one here
  // follows the value, where only white space may.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    return std::unexpected(trailing_nul(text, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())));
  }
  return builder.take_root();
}

std::string pretty(const Json& value) { return dump(value, 2); }
std::string compact(const Json& value) { return dump(value, -1); }

Json sorted(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (const Json& item : value) items.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Stable, so that of equal keys the later member ends up last and wins.
  const auto& members = static_cast<const Json::object_t::Container&>(value.get_ref<const Json::object_t&>());
  std::vector<const Json::object_t::value_type*> order;
  order.reserve(members.size());
  for (const auto& member : members) order.push_back(&member);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Json out = Json::object();
  // Appended directly: the keys are already unique and in order, so the
  // object's own insert (a linear search per key) is not needed.
  auto& kept = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  kept.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
    kept.emplace_back(order[i]->first, sorted(order[i]->second));
  }
  return out;
}

std::optional<std::string> duplicate_key(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto& members = static_cast<const Json::object_t::Container&>(object.get_ref<const Json::object_t&>());
  const std::size_t n = members.size();
  // Records are small: a direct scan beats sorting.
  constexpr std::size_t kScanLimit = 8;
  if (n <= kScanLimit) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first) return members[i].first;
      }
    }
    return std::nullopt;
  }
  // An outside document may hold any number of keys: sort their positions by
  // (key, position), so that every repeat follows an equal key, and report
  // the repeat that comes first in the document, as the direct scan would.
  // Sorting, unlike a hash set, costs n log n whatever keys are chosen.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = members[a].first.compare(members[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  std::size_t first_repeat = n;
  for (std::size_t i = 1; i < n; ++i) {
    if (members[order[i]].first == members[order[i - 1]].first) first_repeat = std::min(first_repeat, order[i]);
  }
  if (first_repeat == n) return std::nullopt;
  return members[first_repeat].first;
}

namespace {

// A text echoed in an error: whole when short; else its first bytes (cut at a
// character) and its length, so that a huge value costs nothing to report.
constexpr std::size_t kShownBytes = 64;

std::string_view shown_prefix(std::string_view text) { return utf8::head(text, kShownBytes); }

std::string length_note(std::string_view text) {
  return text.size() <= kShownBytes ? std::string() : fmt::format("… ({} bytes)", text.size());
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return fmt::format("string {}{}", dump(Json(shown_prefix(text)), -1), length_note(text));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

JsonError invalid_type(const Json& value, std::string_view expected) {
  return JsonError{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

JsonError unknown_variant(std::string_view text, const std::string_view* texts, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += fmt::format("`{}`", texts[i]);
  }
  return JsonError{
      fmt::format("unknown variant `{}`{}, expected one of {}", shown_prefix(text), length_note(text), list)};
}

JResult<bool> Decode<bool>::from(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

JResult<std::string> Decode<std::string>::from(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

JResult<double> Decode<double>::from(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

JResult<std::uint64_t> decode_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x <= max) return x;
  } else if (!v.is_number_integer()) {
    return std::unexpected(invalid_type(v, name));
  } else if (const auto x = v.get<std::int64_t>(); x >= 0 && static_cast<std::uint64_t>(x) <= max) {
    // A value built in memory from a signed integer: the parser gives every
    // non-negative literal as unsigned, so only such values get here.
    return static_cast<std::uint64_t>(x);
  }
  return std::unexpected(JsonError{fmt::format("invalid value: {}, expected {}", describe(v), name)});
}

JResult<std::int64_t> decode_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(x);
    return std::unexpected(JsonError{fmt::format("invalid value: {}, expected i64", describe(v))});
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

RecordReader::RecordReader(const Json& value) {
  if (!value.is_object()) {
    fail(invalid_type(value, "a map"));
    return;
  }
  if (auto dup = duplicate_key(value)) {
    fail(JsonError{"duplicate field `" + *dup + "`"});
    return;
  }
  object_ = &value;
}

const Json* RecordReader::lookup(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

}  // namespace lvkw_core::util::json
