// The project's one strict JSON layer.
//
// Reading: parse() checks the syntax and keeps every member of an object in
// document order, repeated keys included, so that each reader can apply its
// own rule: records refuse a repeated key ("duplicate field `x`"), maps keep
// the later value. RecordReader declares, field by field, what a missing key
// and a null give. Integer fields take integer literals only, within range.
//
// Writing: records build a Json (ordered_json keeps insertion order) and go
// through pretty() or compact(). A record usually declares its fields once in
// a table (core/util/json_record.hpp) that gives both its writer and reader.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lvkw_core::util::json {

using Json = nlohmann::ordered_json;

// Why a text or a value could not be read; message() is the text shown.
struct JsonError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JResult = std::expected<T, JsonError>;

// A whole JSON text: one value, white space around it, nothing else.
JResult<Json> parse(std::string_view text);

// Two-space indentation, ": " after keys, no final newline.
std::string pretty(const Json& value);
// No white space at all.
std::string compact(const Json& value);

// A copy with every object's keys in byte order, at every level; of a key
// given twice the later value counts, as in a map. Files whose objects are
// maps (state.json) are written through it.
Json sorted(const Json& value);

// The first key that occurs twice in an object, if any.
std::optional<std::string> duplicate_key(const Json& object);

// "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& value);
JsonError invalid_type(const Json& value, std::string_view expected);

// ---- enumerations --------------------------------------------------------
//
// Specialise EnumTexts<E> with `static constexpr std::array<std::string_view, N>
// texts`; the position of a text is the enumerator's value.
template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires { EnumTexts<E>::texts; };

template <TextEnum E>
constexpr std::string_view enum_text(E e) {
  return EnumTexts<E>::texts[static_cast<std::size_t>(e)];
}

template <TextEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  const auto& texts = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

JsonError unknown_variant(std::string_view text, const std::string_view* texts, std::size_t count);

// A JSON string holding one of the texts, or an object with exactly one such
// key whose value is null.
template <TextEnum E>
JResult<E> read_enum(const Json& value) {
  const auto& texts = EnumTexts<E>::texts;
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = &value.begin().key();
  } else {
    return std::unexpected(invalid_type(value, "an enum text"));
  }
  if (auto e = enum_from_text<E>(*text)) return *e;
  return std::unexpected(unknown_variant(*text, texts.data(), texts.size()));
}

// ---- decoding of values --------------------------------------------------

template <class T>
struct Decode;

template <class T>
concept Decodable = requires(const Json& v) {
  { Decode<T>::from(v) } -> std::same_as<JResult<T>>;
};

// A record type reads itself through `static JResult<T> from_json(const Json&)`.
template <class T>
concept SelfDecoding = requires(const Json& v) {
  { T::from_json(v) } -> std::same_as<JResult<T>>;
};

template <>
struct Decode<Json> {
  static JResult<Json> from(const Json& v) { return v; }
};
template <>
struct Decode<bool> {
  static JResult<bool> from(const Json& v);
};
template <>
struct Decode<std::string> {
  static JResult<std::string> from(const Json& v);
};
template <>
struct Decode<double> {
  static JResult<double> from(const Json& v);
};

JResult<std::uint64_t> decode_unsigned(const Json& v, std::uint64_t max, std::string_view name);
JResult<std::int64_t> decode_i64(const Json& v);

template <class U>
JResult<U> decode_narrow_unsigned(const Json& v, std::string_view name) {
  auto r = decode_unsigned(v, std::numeric_limits<U>::max(), name);
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<U>(*r);
}

template <>
struct Decode<std::uint8_t> {
  static JResult<std::uint8_t> from(const Json& v) { return decode_narrow_unsigned<std::uint8_t>(v, "u8"); }
};
template <>
struct Decode<std::uint32_t> {
  static JResult<std::uint32_t> from(const Json& v) { return decode_narrow_unsigned<std::uint32_t>(v, "u32"); }
};
template <>
struct Decode<std::uint64_t> {
  static JResult<std::uint64_t> from(const Json& v) {
    return decode_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
  }
};
template <>
struct Decode<std::int64_t> {
  static JResult<std::int64_t> from(const Json& v) { return decode_i64(v); }
};

template <TextEnum E>
struct Decode<E> {
  static JResult<E> from(const Json& v) { return read_enum<E>(v); }
};

template <SelfDecoding T>
struct Decode<T> {
  static JResult<T> from(const Json& v) { return T::from_json(v); }
};

template <class T>
struct Decode<std::vector<T>> {
  static JResult<std::vector<T>> from(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& item : v) {
      auto r = Decode<T>::from(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A pair is a two-element array.
template <class A, class B>
struct Decode<std::pair<A, B>> {
  static JResult<std::pair<A, B>> from(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
    if (v.size() != 2) {
      return std::unexpected(JsonError{"invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2"});
    }
    auto a = Decode<A>::from(v[0]);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = Decode<B>::from(v[1]);
    if (!b) return std::unexpected(std::move(b.error()));
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
};

// Maps keep the later of two equal keys.
template <class T>
struct Decode<std::map<std::string, T>> {
  static JResult<std::map<std::string, T>> from(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = Decode<T>::from(it.value());
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(it.key(), std::move(*r));
    }
    return out;
  }
};

template <class T>
JResult<T> decode(const Json& v) {
  return Decode<T>::from(v);
}

// Parses a text and decodes it in one go.
template <class T>
JResult<T> read(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return Decode<T>::from(*v);
}

// ---- records -------------------------------------------------------------

// What a null in a defaulted field gives.
enum class Null { Refused, Default };

// Reads the fields of one record. The first failure sticks: later calls
// return default values, and finish() reports that failure.
//
//   RecordReader r(v);
//   auto id = r.required<std::string>("id");
//   auto dir = r.optional<std::string>("program_dir");
//   return r.finish(Install{...});
class RecordReader {
 public:
  // A non-object or an object with a repeated key fails at once.
  explicit RecordReader(const Json& value);

  // Missing: "missing field `key`"; null: refused.
  template <class T>
  T required(std::string_view key) {
    const Json* v = lookup(key);
    if (!v) {
      fail(JsonError{"missing field `" + std::string(key) + "`"});
      return T{};
    }
    return take<T>(*v);
  }

  // Missing: the default; null: refused, or the default with Null::Default.
  template <class T>
  T or_default(std::string_view key, T fallback, Null null = Null::Refused) {
    const Json* v = lookup(key);
    if (!v || (null == Null::Default && v->is_null())) return fallback;
    return take<T>(*v);
  }

  // Missing or null: none.
  template <class T>
  std::optional<T> optional(std::string_view key) {
    const Json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return take<T>(*v);
  }

  // Missing: "missing field `key`"; null: none.
  template <class T>
  std::optional<T> required_nullable(std::string_view key) {
    const Json* v = lookup(key);
    if (!v) {
      fail(JsonError{"missing field `" + std::string(key) + "`"});
      return std::nullopt;
    }
    if (v->is_null()) return std::nullopt;
    return take<T>(*v);
  }

  bool ok() const { return !error_; }
  const std::optional<JsonError>& error() const { return error_; }
  void fail(JsonError e) {
    if (!error_) error_ = std::move(e);
  }

  template <class T>
  JResult<T> finish(T value) {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  const Json* lookup(std::string_view key) const;

  template <class T>
  T take(const Json& v) {
    if (error_) return T{};
    auto r = Decode<T>::from(v);
    if (!r) {
      fail(std::move(r.error()));
      return T{};
    }
    return std::move(*r);
  }

  const Json* object_ = nullptr;
  std::optional<JsonError> error_;
};

// ---- writing helpers -----------------------------------------------------

template <TextEnum E>
Json to_json(E e) {
  return Json(std::string(enum_text(e)));
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsPair = false;
template <class A, class B>
inline constexpr bool kIsPair<std::pair<A, B>> = true;
template <class T>
inline constexpr bool kIsTextMap = false;
template <class T>
inline constexpr bool kIsTextMap<std::map<std::string, T>> = true;

// The JSON form of a value, the counterpart of Decode: plain values as they
// are, none as null, a list as an array, a pair as a two-element array, a
// map as an object in its byte order, records and enumerations through
// their to_json (found by argument-dependent lookup).
template <class T>
Json encode(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view>) {
    return Json(value);
  } else if constexpr (kIsOptional<T>) {
    return value ? encode(*value) : Json(nullptr);
  } else if constexpr (kIsVector<T>) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(encode(item));
    return out;
  } else if constexpr (kIsPair<T>) {
    return Json::array({encode(value.first), encode(value.second)});
  } else if constexpr (kIsTextMap<T>) {
    Json out = Json::object();
    // Appended directly: the map's keys are unique and already in order.
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    members.reserve(value.size());
    for (const auto& [key, item] : value) members.emplace_back(key, encode(item));
    return out;
  } else {
    return to_json(value);
  }
}

// A JSON array of the items, each through encode().
template <class Range>
Json json_array(const Range& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(encode(item));
  return out;
}

inline Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace lvkw_core::util::json
