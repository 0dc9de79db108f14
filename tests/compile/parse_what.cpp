// Compiled, not run: the subject of a parse error takes literals and
// constant views of them, and refuses any text that exists only at run time.
#include <string>
#include <string_view>

#include "core/error.hpp"

using lvkw_core::Error;

inline constexpr std::string_view kConstantView = "constant view";

#if defined(LVKW_CASE_ACCEPTED)
Error accepted() {
  constexpr std::string_view local_view = "local constant view";
  (void)Error::parse(kConstantView, "m");
  (void)Error::parse(local_view, "m");
  return Error::parse("literal", std::string("m"));
}
#elif defined(LVKW_CASE_TEMPORARY)
Error refused(const std::string& name) { return Error::parse((name + ".json").c_str(), "m"); }
#elif defined(LVKW_CASE_VIEW)
Error refused(std::string_view name) { return Error::parse(name, "m"); }
#elif defined(LVKW_CASE_ARRAY)
Error refused() {
  char name[] = "on the stack";
  return Error::parse(name, "m");
}
#else
#error "choose a case"
#endif
