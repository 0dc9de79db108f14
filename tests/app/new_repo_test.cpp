/*
 * Checks by table how a typed repository address is normalised or refused, and how a new
 * repository gets a name that is not yet taken. Both tests call the functions directly, without an
 * AppWorld.
 */
#include "app/repos/new_repo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/url.hpp"
#include "tests/support/command_checks.hpp"

namespace lvkw_app {
namespace {

// Folds success and error into one string, so a single table column can hold either result, with
// address and host checked together.
std::string address_text(const ApiResult<RepoAddress>& got) {
  if (!got) return lvkw_test::error_text(got.error().code, got.error().message);
  return got->url + " host " + got->host;
}

TEST(RepoAddressTest, AcceptsOnlyPlainHttpsWithAHostThatMayBeAdded) {
  const std::string plain = lvkw_test::error_text(ApiCode::Unsupported, kPlainHttpsText);
  const std::string bad_host = lvkw_test::error_text(ApiCode::Unsupported, kBadRepoHostText);
  // Takes the wording from the parser itself, so the test fixes the prefix and not the parser's
  // message.
  const std::string unparsable =
      lvkw_test::error_text(ApiCode::Other, "not a valid address: " + lvkw_core::util::url::parse("no address").error().message());
  // Accepted text is trimmed, its host lowercased, its dot segments resolved and the default port
  // 443 dropped, while a fragment stays. Port 8443 or user information is refused even with https.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {" \t https://Repo.Example.org/a/../index.xml \n", "https://repo.example.org/index.xml host repo.example.org"},
      {"https://repo.example.org:443/i.xml", "https://repo.example.org/i.xml host repo.example.org"},
      {"https://repo.example.org/i.xml#top", "https://repo.example.org/i.xml#top host repo.example.org"},
      {"no address", unparsable},
      {"", lvkw_test::error_text(ApiCode::Other,
                                 "not a valid address: " + lvkw_core::util::url::parse("").error().message())},
      {"http://repo.example.org/i.xml", plain},
      {"ftp://repo.example.org/i.xml", plain},
      {"https://u@repo.example.org/i.xml", plain},
      {"https://:secret@repo.example.org/i.xml", plain},
      {"https://repo.example.org:8443/i.xml", plain},
      {"https://10.0.0.1/i.xml", bad_host},
      {"https://[::1]/i.xml", bad_host},
      {"https://box.local/i.xml", bad_host},
      {"https://localhost/i.xml", bad_host},
      {"https://intranet/i.xml", bad_host},
  };
  for (const auto& c : cases) EXPECT_EQ(address_text(repo_address(c.text)), c.expected) << c.text;
}

// For "FOO" with "foo" and "foo (2)" taken, the plain name and number 2 both collide, so the
// result is "FOO (3)": the number is added to the spelling given.
TEST(UniqueRepoNameTest, CountsUpFromTwoIgnoringAsciiCase) {
  const struct {
    std::string name;
    std::vector<std::string> taken;
    std::string expected;
  } cases[] = {
      {"foo", {}, "foo"},
      {"foo", {"bar"}, "foo"},
      {"foo", {"FOO"}, "foo (2)"},
      {"FOO", {"foo", "foo (2)"}, "FOO (3)"},
      // Each candidate is tested against the whole list, whatever its order.
      {"foo", {"foo (3)", "foo (2)", "Foo"}, "foo (4)"},
      {"foo", {"foo (2)"}, "foo"},
      // Only ASCII letters fold.
      {"Ärger", {"ärger"}, "Ärger"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_repo_name(c.name, c.taken), c.expected) << c.name;
}

}  // namespace
}  // namespace lvkw_app
