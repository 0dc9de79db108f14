// Compiled, not run: a record's field table refuses a key given twice, since
// its writer appends every key without looking for an earlier one.
#include <string>

#include "core/util/json_record.hpp"

namespace json = lvkw_core::util::json;

struct Record {
  std::string a;
  std::string b;
};

#if defined(LVKW_CASE_DISTINCT)
constexpr auto kFields = json::fields(json::required("a", &Record::a), json::defaulted("b", &Record::b));
#elif defined(LVKW_CASE_REPEATED)
constexpr auto kFields = json::fields(json::required("a", &Record::a), json::defaulted("a", &Record::b));
#else
#error "choose a case"
#endif
