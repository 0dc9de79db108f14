/*
 * Drives the update check from end to end against a fake fetcher that serves a manifest and its
 * signature, signed with a test key. The check fetches `builds.json`, then `builds.json.sig`,
 * verifies the signature over the raw bytes, and only then parses the manifest. After that it
 * compares versions, and only for a newer release picks the first entry that fits the install kind
 * and tests its name, digest length and address. The tests break one of these stages at a time and
 * compare the resulting JSON or error text, which shows how far the check got.
 */
#include "core/selfupdate/check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/fake_fetcher.hpp"
#include "tests/support/signer.hpp"

namespace lvkw_core::selfupdate {
namespace {

using lvkw_test::FakeFetcher;
using lvkw_test::TestSigner;

const std::string kBase(UPDATE_BASE);
// Has the length of a SHA-256 digest in hex. The check never downloads the build, so it need not
// match any content.
const std::string kDigest(64, 'a');

// Values are pasted into the JSON without escaping, so a caller writes JSON escapes itself: `\\\\`
// in the C++ source is `\\` in the manifest and one backslash after parsing. The entry has no
// label, which the check accepts.
std::string entry(const std::string& name, const std::string& url, const std::string& sha = kDigest) {
  return fmt::format(R"({{"name":"{}","bytes":3,"sha256":"{}","url":"{}"}})", name, sha, url);
}

// An empty list gives `"files":[]`, a well-formed manifest of a release without builds.
std::string manifest(const std::string& version, const std::vector<std::string>& entries) {
  std::string files;
  for (const std::string& e : entries) files += (files.empty() ? "" : ",") + e;
  return fmt::format(R"({{"version":"{}","files":[{}]}})", version, files);
}

// A fetcher serving a manifest signed with the test key.
struct Server {
  TestSigner signer;
  FakeFetcher fetcher;
  UpdateSite site;
  std::string key;

  explicit Server(const std::string& body, std::string_view base = UPDATE_BASE) : key(signer.public_hex()) {
    site = UpdateSite{base, key};
    // The signature covers exactly the bytes of `body`, and is served with a trailing newline that
    // the check has to tolerate.
    fetcher.serve(fmt::format("{}/builds.json", base), body)
        .serve(fmt::format("{}/builds.json.sig", base), signer.sign_hex(body) + "\n");
  }
  Result<UpdateInfo> run(std::string_view current, InstallKind kind) {
    return check(fetcher, site, current, kind);
  }
};

// Turns success and failure into one text, so a single comparison covers both. Success always
// starts with `{`, a failure with `error: `.
std::string outcome(const Result<UpdateInfo>& r) {
  return r ? util::json::compact(to_json(*r)) : "error: " + r.error().message();
}

TEST(CheckTest, AvailableUpdateWithItsBuild) {
  const std::string linux_url = kBase + "/1.5.0/lv-kestrelwarden-linux";
  // The first entry does not fit a Linux binary, the second and third both do. The expected result
  // names the second, so the order in the manifest decides.
  Server s(manifest("1.5.0", {entry("LV-Kestrelwarden.AppImage", kBase + "/a"),
                              R"({"name":"lv-kestrelwarden-linux","label":"Linux","bytes":3,"sha256":")" + kDigest +
                                  R"(","url":")" + linux_url + R"("})",
                              entry("lv-kestrelwarden-linux-2", kBase + "/b")}));
  const auto r = s.run("1.4.4", InstallKind::LinuxBinary);
  // Compares the whole compact JSON, so a renamed, added or reordered field fails here.
  EXPECT_EQ(outcome(r), R"j({"current":"1.4.4","latest":"1.5.0","available":true,"kind":"linuxBinary",)j"
                        R"j("kindLabel":"Portable (single file)","portable":true,"strategy":"replaceFile","file":)j"
                        R"j({"name":"lv-kestrelwarden-linux","label":"Linux","bytes":3,"sha256":")j" +
                            kDigest + R"j(","url":")j" + linux_url + R"j("},"pending":false})j");
  // Exactly two requests, the manifest before its signature, each with its own size limit: 1 MiB
  // and 4 KiB. The build itself is not fetched by the check.
  const auto calls = s.fetcher.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].url, kBase + "/builds.json");
  EXPECT_EQ(calls[0].max_bytes, 1048576u);
  EXPECT_EQ(calls[1].url, kBase + "/builds.json.sig");
  EXPECT_EQ(calls[1].max_bytes, 4096u);
}

TEST(CheckTest, Availability) {
  struct Row {
    std::string latest, current;
    bool available;
  };
  const std::vector<Row> rows = {
      {"1.4.4", "1.4.4", false},      {"1.4.4.0", "1.4.4", false},   {"1.4.3", "1.4.4", false},
      {"1.4.4-beta", "1.4.4", false}, {"1.4.5-beta", "1.4.4", true}, {"V1.5.0", "1.4.4", true},
      {"1.10", "1.9", true},
  };
  for (const Row& r : rows) {
    // No entry fits the kind: only an available update looks at the entries.
    Server s(manifest(r.latest, {entry("x.deb", kBase + "/x.deb")}));
    const auto info = s.run(r.current, InstallKind::LinuxAppImage);
    if (r.available) {
      // The only entry is a `.deb`, so an available update shows itself by this error. The version
      // is quoted as the manifest writes it, `V` included.
      EXPECT_EQ(outcome(info), "error: not found: no Portable (AppImage) file in release " + r.latest);
    } else {
      ASSERT_TRUE(info) << info.error().message();
      EXPECT_FALSE(info->available);
      EXPECT_EQ(info->latest, r.latest);
      EXPECT_EQ(info->current, r.current);
      EXPECT_FALSE(info->file);
    }
  }
  Server s(manifest("V1.5.0", {entry("lv-kestrelwarden-linux", kBase + "/x")}));
  const auto info = s.run("1.4.4", InstallKind::LinuxBinary);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->latest, "V1.5.0");
  EXPECT_EQ(outcome(Server(manifest("1.5.0", {})).run("1.4.4", InstallKind::LinuxBinary)),
            "error: not found: no Portable (single file) file in release 1.5.0");
}

TEST(CheckTest, ChosenEntryMustBeAcceptable) {
  const std::string name = "lv-kestrelwarden-linux";
  struct Row {
    std::string why, entry;
    std::string error;  // empty: accepted
  };
  const std::string refused = "error: unsupported: manifest entry for " + name + " is not acceptable";
  // The address must start with the base followed by a slash, compared letter by letter. `kBase +
  // "x/y"` shares the base's text but lacks the slash, and an upper-case scheme fails the
  // comparison. The dot-segment rows pass that prefix test yet point above the base once resolved,
  // also when the dots are written as `%2e`. Of the digest only the length is tested here.
  const std::vector<Row> rows = {
      {"plain", entry(name, kBase + "/x"), ""},
      {"digest in upper case", entry(name, kBase + "/x", std::string(64, 'F')), ""},
      {"digest not hexadecimal (checked on download)", entry(name, kBase + "/x", std::string(64, 'z')), ""},
      {"digest of 63", entry(name, kBase + "/x", std::string(63, 'a')), refused},
      {"digest of 65", entry(name, kBase + "/x", std::string(65, 'a')), refused},
      {"outside the base", entry(name, "https://github.com/kestrelwarden/x"), refused},
      {"base without slash", entry(name, kBase + "x/y"), refused},
      {"base itself", entry(name, kBase), refused},
      {"case differs", entry(name, "HTTPS" + kBase.substr(5) + "/x"), refused},
      {"dot segments", entry(name, kBase + "/../x"), refused},
      {"escaped dot segments", entry(name, kBase + "/%2e%2e/x"), refused},
      {"mixed escapes", entry(name, kBase + "/.%2E/x"), refused},
      {"backslash", entry(name, kBase + "/..\\\\x"), refused},
      {"unsafe name", entry(name + " x", kBase + "/x"), "error: unsupported: manifest entry for " + name +
                                                            " x is not acceptable"},
      // Percent-encoded by the parser; still below the base.
      {"blank and NUL", entry(name, kBase + "/x y\\u0000"), ""},
  };
  for (const Row& r : rows) {
    Server s(manifest("2.0", {r.entry}));
    const std::string got = outcome(s.run("1.4.4", InstallKind::LinuxBinary));
    if (r.error.empty()) {
      EXPECT_TRUE(got.starts_with("{")) << r.why << ": " << got;
    } else {
      EXPECT_TRUE(got.starts_with(r.error)) << r.why << ": " << got;
    }
  }
}

// The second entry would be acceptable, but a refused first match ends the search. The check does
// not go on to look for a better one.
TEST(CheckTest, FirstMatchDecidesEvenWhenRefused) {
  Server s(manifest("2.0", {entry("lv-kestrelwarden-linux", "https://github.com/x"),
                            entry("lv-kestrelwarden-linux-b", kBase + "/b")}));
  EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)),
            "error: unsupported: manifest entry for lv-kestrelwarden-linux is not acceptable");
}

TEST(CheckTest, GateErrorOfTheEntryIsReturned) {
  // A base whose host is neither built in nor approved: the entry passes the
  // text test and the gate refuses it.
  const std::string base = "https://updates.example.org/kestrelwarden";
  // The manifest, its signature and the entry all use this base, so only the host test is left to
  // fail.
  Server s(manifest("2.0", {entry("lv-kestrelwarden-linux", base + "/x")}), base);
  EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)), "error: host not allowed: updates.example.org");
}

TEST(CheckTest, SignatureGuardsTheManifest) {
  const std::string body = "not json at all";
  {
    // Correctly signed garbage fails as a parse error...
    Server s(body);
    // The 25 characters end at the colon; what follows is the parser's own wording.
    EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)).substr(0, 25), "error: parse builds.json:");
  }
  {
    // ...while a tampered manifest is refused before it is read.
    Server s(body);
    // Replaces the served manifest but keeps the old signature. One added blank would mean nothing
    // to a JSON parser, yet it changes the signed bytes. As the body is not JSON either, a check
    // that parsed first would report a parse error here.
    s.fetcher.serve(kBase + "/builds.json", body + " ");
    EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)), "error: unsupported: update signature: does not match");
  }
  {
    Server s(manifest("2.0", {}));
    // Neither hex digits nor valid UTF-8: a malformed signature gets its own message, apart from
    // one that is well formed but wrong.
    s.fetcher.serve(kBase + "/builds.json.sig", "\xff\xfe");
    EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)),
              "error: unsupported: update signature: bad signature format");
  }
  {
    Server s(manifest("2.0", {}));
    // A well-formed key from another signer, so the failure is a mismatch and not a bad key.
    const std::string other_key = TestSigner(1).public_hex();
    s.site.key_hex = other_key;
    EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)), "error: unsupported: update signature: does not match");
  }
}

TEST(CheckTest, FetchErrorsPassUnchanged) {
  {
    Server s(manifest("2.0", {}));
    s.fetcher.fail(kBase + "/builds.json", Error::network("down"));
    EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)), "error: network: down");
    // After a failed manifest the signature is not requested.
    EXPECT_EQ(s.fetcher.calls().size(), 1u);
  }
  {
    Server s(manifest("2.0", {}));
    s.fetcher.fail(kBase + "/builds.json.sig", Error::other("x: HTTP 404"));
    EXPECT_EQ(outcome(s.run("1", InstallKind::LinuxBinary)), "error: x: HTTP 404");
  }
}

TEST(CheckTest, BuildSettings) {
  EXPECT_TRUE(UPDATE_BASE.starts_with("https://"));
  EXPECT_TRUE(UPDATE_BASE.ends_with("/kestrelwarden"));
  // The address gate allows only known hosts, so a base on another host would make every check
  // fail before anything is fetched.
  ASSERT_TRUE(net::check_url(std::string(UPDATE_BASE) + "/builds.json")) << "the update host must be on the list";
  // The default build has no key: whatever is served is refused.
  if (UPDATE_KEY_HEX.empty()) {
    Server s(manifest("2.0", {}));
    // This overload takes no site: it uses the address and key built into the program, not those
    // in `s.site`.
    EXPECT_EQ(outcome(check(s.fetcher, "1", InstallKind::LinuxBinary)),
              "error: unsupported: update signature: bad public key");
  }
}

}  // namespace
}  // namespace lvkw_core::selfupdate
