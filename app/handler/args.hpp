// The arguments of one command as the page sends them: a JSON object read
// key by key against the command's declared arguments, before its handler
// runs. Keys a command does not declare are ignored; a declared key that is
// missing, null or of the wrong type refuses the whole invocation with a text
// that names the command and the key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/handler/outcome.hpp"
#include "core/catalog/browse.hpp"
#include "core/manager/profiles.hpp"
#include "core/manager/settings.hpp"
#include "core/model.hpp"
#include "core/planner/planner.hpp"
#include "core/util/json.hpp"

namespace lvkw_app {

// The kinds of argument values. The order is that of ArgValue's alternatives,
// up to Query; a Path is a text.
enum class ArgType : std::uint8_t {
  Text,      // a JSON string
  TextList,  // an array of strings
  Bool,
  Action,    // "install", "update", ... or {"remove": null}
  Kind,      // "standard" or "portable", or the object form
  Rating,    // an integer literal 0 to 255
  Settings,  // through manager::Settings::from_json
  Profile,   // through manager::Profile::from_json
  Query,     // through browse::BrowseQuery::from_json
  Path,      // a JSON string without U+0000: a file or folder name handed to
             // system calls, which would act on the text cut at the NUL
};

using ArgValue = std::variant<std::string, std::vector<std::string>, bool, lvkw_core::planner::Action,
                              lvkw_core::model::InstallKind, std::uint8_t, lvkw_core::manager::Settings,
                              lvkw_core::manager::Profile, lvkw_core::browse::BrowseQuery>;

inline constexpr bool kOptional = true;

// One declared argument. An optional one may be absent or null: it is then
// not given.
struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::Text;
  bool optional = false;
};

// The declared arguments of one command, in their order (at most five).
class ArgList {
 public:
  static constexpr std::size_t kMax = 5;

  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<ArgSpec> specs) {
    if (specs.size() > kMax) throw "a command declares more arguments than ArgList holds";
    for (const ArgSpec& s : specs) items_[count_++] = s;
  }

  constexpr const ArgSpec* begin() const { return items_.data(); }
  constexpr const ArgSpec* end() const { return items_.data() + count_; }
  constexpr std::size_t size() const { return count_; }
  constexpr const ArgSpec& operator[](std::size_t i) const { return items_[i]; }

 private:
  std::array<ArgSpec, kMax> items_{};
  std::size_t count_ = 0;
};

// The decoded arguments handed to a handler: the given ones, in declared
// order. Asking for a key the command does not declare, or with another
// type, is a programming error; it throws std::logic_error, which the
// dispatcher answers as a failed command.
class Args {
 public:
  using Entry = std::pair<std::string_view, ArgValue>;

  Args() = default;
  explicit Args(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // A required argument.
  template <class T>
  const T& get(std::string_view key) const {
    const T* v = get_if<T>(key);
    if (!v) throw std::logic_error("argument `" + std::string(key) + "` was not given");
    return *v;
  }

  // An optional argument: null when it was not given.
  template <class T>
  const T* get_if(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
      if (k != key) continue;
      if (const T* typed = std::get_if<T>(&v)) return typed;
      throw std::logic_error("argument `" + std::string(key) + "` has another type");
    }
    return nullptr;
  }

  bool has(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Reads `value` as the type; the failure is the strict reader's message.
lvkw_core::util::json::JResult<ArgValue> decode_arg(ArgType type, const lvkw_core::util::json::Json& value);

// Reads the declared arguments of command `name` from the invocation's
// arguments. Null stands for {}; anything else but an object is refused. A
// declared key given twice is refused rather than one of its values chosen.
std::expected<Args, ShellError> decode_args(std::string_view name, const ArgList& specs,
                                            const lvkw_core::util::json::Json& arguments);

}  // namespace lvkw_app
