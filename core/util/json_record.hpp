// A record's JSON form as one table of its fields, from which its writer and
// its reader both follow, so that the two cannot drift apart:
//
//   constexpr auto kManifestFields = json::fields(
//       json::required("format", &Manifest::format),
//       json::defaulted("skipped", &Manifest::skipped),
//       json::optional("label", &Manifest::label));
//
//   Json to_json(const Manifest& m) { return json::write_record(m, kManifestFields); }
//   JResult<Manifest> Manifest::from_json(const Json& v) {
//     return json::read_record<Manifest>(v, kManifestFields);
//   }
//
// The table's order is the key order of the written object. Writing puts
// every key; an empty std::optional is null. Reading goes through
// RecordReader field by field in table order, so the first failing field
// names the error:
//   required   missing: "missing field `key`"; null: refused
//   defaulted  missing: the member as the starting record holds it; null: refused
//   optional   (a std::optional member) missing or null: none
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/util/json.hpp"

namespace lvkw_core::util::json {

enum class Rule { Required, Defaulted, Optional };

template <class R, class M, Rule rule>
struct Field {
  using Record = R;
  std::string_view key;
  M R::*member;

  void write(Json::object_t::Container& members, const R& record) const {
    members.emplace_back(std::string(key), encode(record.*member));
  }

  void read(RecordReader& r, R& record) const {
    M& m = record.*member;
    if constexpr (rule == Rule::Required) {
      m = r.required<M>(key);
    } else if constexpr (rule == Rule::Defaulted) {
      m = r.or_default<M>(key, std::move(m));
    } else {
      m = r.optional<typename M::value_type>(key);
    }
  }
};

template <class R, class M>
constexpr Field<R, M, Rule::Required> required(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, M, Rule::Defaulted> defaulted(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, std::optional<M>, Rule::Optional> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member};
}

// The table of one record type. A key given twice does not compile: the
// writer appends without looking for the key.
template <class... F>
consteval std::tuple<F...> fields(F... f) {
  const std::array<std::string_view, sizeof...(F)> keys{f.key...};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[i] == keys[j]) throw "a key stands twice in a record's field table";
    }
  }
  return {f...};
}

// Appends the record's fields to an object that holds none of their keys
// (a variant's tag, say).
template <class R, class... F>
void write_fields(Json& object, const R& record, const std::tuple<F...>& table) {
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  members.reserve(members.size() + sizeof...(F));
  std::apply([&](const F&... f) { (f.write(members, record), ...); }, table);
}

template <class R, class Table>
Json write_record(const R& record, const Table& table) {
  Json object = Json::object();
  write_fields(object, record, table);
  return object;
}

// Reads the table's fields into `record`; failures stay in `r`.
template <class R, class... F>
void read_fields(RecordReader& r, R& record, const std::tuple<F...>& table) {
  std::apply([&](const F&... f) { (f.read(r, record), ...); }, table);
}

// `start` gives what a missing defaulted key leaves.
template <class R, class Table>
JResult<R> read_record(const Json& value, const Table& table, R start = R{}) {
  RecordReader r(value);
  read_fields(r, start, table);
  return r.finish(std::move(start));
}

// ---- variants: one table per alternative, in the variant's order ----------

template <class Variant, class Tables>
void write_alternative(Json& object, const Variant& value, const Tables& tables) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((value.index() == I ? write_fields(object, *std::get_if<I>(&value), std::get<I>(tables)) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<Variant>>());
}

// REQUIRES: index < the number of alternatives.
template <class Variant, class Tables>
Variant read_alternative(std::size_t index, RecordReader& r, const Tables& tables) {
  Variant out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((index == I ? read_fields(r, out.template emplace<I>(), std::get<I>(tables)) : void()), ...);
  }(std::make_index_sequence<std::variant_size_v<Variant>>());
  return out;
}

}  // namespace lvkw_core::util::json
