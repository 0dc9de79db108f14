/*
 * Turns the JSON arguments of an invocation into typed values. decode_args() walks the declared
 * arguments and finds each key in the object, and decode_arg() picks a reader from a table indexed
 * by ArgType and adds the checks on path texts. The first argument that fails ends the reading, so
 * a handler sees either a full set or nothing.
 */
#include "app/handler/args.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace lvkw_app {

namespace json = lvkw_core::util::json;
using json::Json;

namespace {

// The alternative is chosen by index and not by type, so the result sits at the position its
// ArgType names, whatever conversions exist between the alternatives.
template <std::size_t I>
json::JResult<ArgValue> decode_alternative(const Json& value) {
  using T = std::variant_alternative_t<I, ArgValue>;
  auto r = json::decode<T>(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return ArgValue(std::in_place_index<I>, std::move(*r));
}

// One reader per ArgType, by its position in ArgValue.
constexpr auto kDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<json::JResult<ArgValue> (*)(const Json&), sizeof...(I)>{&decode_alternative<I>...};
}(std::make_index_sequence<std::variant_size_v<ArgValue>>());

// The table has nine readers, 0 (Text) to 8 (Query). Path is 9, one past the end, so it must never
// be used as an index. A new type that is stored as its own alternative belongs before Path, at
// the same position in both lists.
static_assert(kDecoders.size() == static_cast<std::size_t>(ArgType::Query) + 1);
// The size alone would not notice two swapped alternatives; these two checks pin positions 5 and
// 8.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ArgType::Rating), ArgValue>,
                             std::uint8_t>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ArgType::Query), ArgValue>,
                             lvkw_core::browse::BrowseQuery>);

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

json::JsonError nul_refusal() { return json::JsonError{"a path may not contain U+0000"}; }

}  // namespace

bool Args::has(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return true;
  }
  return false;
}

json::JResult<ArgValue> decode_arg(ArgType type, const Json& value) {
  // Path has no reader of its own: it is read as Text, and this branch must return before the
  // table is indexed.
  if (type == ArgType::Path) {
    auto text = decode_arg(ArgType::Text, value);
    if (text && holds_nul(std::get<std::string>(*text))) return std::unexpected(nul_refusal());
    return text;
  }
  auto decoded = kDecoders[static_cast<std::size_t>(type)](value);
  if (decoded && type == ArgType::Settings) {
    // The two folders of the settings reach system calls as well.
    const auto& settings = std::get<lvkw_core::manager::Settings>(*decoded);
    // The field name goes into the message because both folders arrive inside one argument, whose
    // key alone would not tell which is wrong.
    for (const auto& [field, text] : {std::pair{"backupDir", &settings.backup_dir},
                                      std::pair{"defaultPortableDir", &settings.default_portable_dir}}) {
      if (holds_nul(*text)) return std::unexpected(json::JsonError{fmt::format("`{}`: {}", field, nul_refusal().message())});
    }
  }
  return decoded;
}

std::expected<Args, ShellError> decode_args(std::string_view name, const ArgList& specs, const Json& arguments) {
  if (arguments.is_null()) {
    // Null reads as {}: only commands without required arguments accept it.
    return decode_args(name, specs, Json::object());
  }
  if (!arguments.is_object()) {
    return std::unexpected(ShellError{invalid_arguments_text(name, json::invalid_type(arguments, "a map").message())});
  }
  const auto refuse = [&](std::string_view key, std::string_view reason) {
    return std::unexpected(ShellError{invalid_argument_text(name, key, reason)});
  };

  std::vector<Args::Entry> entries;
  entries.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    // The parsed object keeps repeated keys; which of two values the page
    // meant is unknowable, so neither is taken.
    const Json* found = nullptr;
    // The scan goes on after a match, since only a full pass can show a second one. A repeated key
    // is therefore refused even when the argument is optional or both values are null.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      if (it.key() != spec.key) continue;
      if (found) return refuse(spec.key, "duplicate field `" + std::string(spec.key) + "`");
      found = &it.value();
    }
    if (!found || found->is_null()) {
      // No entry is added, so has() gives false and get_if() gives null for this key.
      if (spec.optional) continue;
      return refuse(spec.key, found ? "null" : "missing");
    }
    auto value = decode_arg(spec.type, *found);
    if (!value) return refuse(spec.key, value.error().message());
    // The entry keeps the view from the declaration, not the key in the JSON, so Args does not
    // depend on the page's object for its keys; the declared text must outlive it.
    entries.emplace_back(spec.key, std::move(*value));
  }
  return Args(std::move(entries));
}

}  // namespace lvkw_app
