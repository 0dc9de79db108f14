#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/util/json.hpp"

namespace lvkw_core::error {
namespace {

TEST(ErrorTest, EveryCaseRendersItsMessageForm) {
  const std::error_code enoent(ENOENT, std::generic_category());
  struct Case {
    Error error;
    Error::Kind kind;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {Error::network("timed out"), Error::Kind::Network, 0, "network: timed out"},
      {Error::host_not_allowed("evil.example"), Error::Kind::HostNotAllowed, 1, "host not allowed: evil.example"},
      {Error::checksum("a.zip", "aa", "bb"), Error::Kind::Checksum, 2, "checksum mismatch for a.zip: expected aa, got bb"},
      {Error::parse("url", std::string("bad host")), Error::Kind::Parse, 3, "parse url: bad host"},
      {Error::reaper_running("pid 42"), Error::Kind::ReaperRunning, 4, "REAPER is running (pid 42); close it first"},
      {Error::not_found("install x"), Error::Kind::NotFound, 5, "not found: install x"},
      {Error::unsupported("y"), Error::Kind::Unsupported, 6, "unsupported: y"},
      {Error::registry("locked"), Error::Kind::Registry, 7, "registry: locked"},
      {Error::io(std::filesystem::path("/a/b"), enoent), Error::Kind::Io, 8, "io /a/b: " + enoent.message()},
      {Error::io_detail("/a/c.tar.xz", "damaged xz data"), Error::Kind::Io, 8, "io /a/c.tar.xz: damaged xz data"},
      {Error::cancelled("by user"), Error::Kind::Cancelled, 9, "cancelled: by user"},
      {Error::other("plain text"), Error::Kind::Other, 10, "plain text"},
      {Error::other(""), Error::Kind::Other, 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.code(), c.code) << c.message;
  }
}

TEST(ErrorTest, IoPathWithInvalidUtf8ShowsReplacementCharacter) {
  const std::filesystem::path p(std::string("/tmp/a\xff\xfe" "b"));
  const Error e = Error::io(p, std::error_code(EACCES, std::generic_category()));
  EXPECT_EQ(e.message(), "io /tmp/a\xEF\xBF\xBD\xEF\xBF\xBD" "b: " + std::error_code(EACCES, std::generic_category()).message());
  EXPECT_EQ(e.os_error().value(), EACCES);
}

TEST(ErrorTest, ParseKeepsOnlyTheSourceMessage) {
  const auto bad = util::json::parse("{");
  ASSERT_FALSE(bad.has_value());
  const Error e = Error::parse("settings", bad.error());
  EXPECT_EQ(e.parse_what(), "settings");
  EXPECT_EQ(e.message(), "parse settings: " + bad.error().message());
}

TEST(ErrorTest, SameCaseDifferentPayloadKeepsIdentity) {
  EXPECT_EQ(Error::not_found("a").code(), Error::not_found("b").code());
  EXPECT_NE(Error::not_found("a"), Error::not_found("b"));
}

}  // namespace
}  // namespace lvkw_core::error
