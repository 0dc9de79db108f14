// The basic URL parser of the WHATWG URL Standard as a state machine over
// the bytes of the (UTF-8) input, and the URL serialiser.
//
// Working on bytes instead of code points gives the same result: every byte
// of a multi-byte sequence is above 0x7E and therefore in every
// percent-encode set, and every character the states test for is ASCII.
// The setters' "state override" is not needed here and is left out.
#include "core/util/url.hpp"

#include <algorithm>

#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::util::url {
namespace {

using text_case::ascii_lower;
using text_case::is_ascii_alnum;
using text_case::is_ascii_alpha;
using text_case::is_ascii_digit;
using text_case::iequals_ascii;

constexpr int kEof = -1;
// "Set pointer to -1": the loop's increment brings it to 0.
constexpr std::size_t kRestart = static_cast<std::size_t>(-1);

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// A relative reference keeps the base's user name, password, host and port.
void copy_authority(const Url& from, Url& to) {
  to.username = from.username;
  to.password = from.password;
  to.host = from.host;
  to.port = from.port;
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere (so an address broken over lines still reads the same).
std::string preprocess(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return utf8::lossy(out);
}

class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  ParseResult<Url> run();

 private:
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string_view remaining() const {
    return p_ + 1 < in_.size() ? std::string_view(in_).substr(p_ + 1) : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    return p_ < in_.size() ? std::string_view(in_).substr(p_) : std::string_view();
  }
  // "Decrease pointer by 1": the loop's increment brings it back.
  void back() { --p_; }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool special_slash(int c) const { return c == '/' || (c == '\\' && special()); }

  std::string in_;
  const Url* base_;
  Url url_;
  std::string buffer_;
  std::size_t p_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::unexpected<ParseError> fail(std::string reason) { return std::unexpected(ParseError{std::move(reason)}); }

ParseResult<Url> Parser::run() {
  State state = State::SchemeStart;
  for (;; ++p_) {
    const int c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          back();
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            url_.path = {""};
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a reference.
          buffer_.clear();
          state = State::NoScheme;
          p_ = kRestart;
        }
        break;

      case State::NoScheme:
        if (!base_ || (base_->opaque_path && c != '#')) {
          return fail(base_ ? "relative URL with a cannot-be-a-base base" : "relative URL without a base");
        }
        if (base_->opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment = "";
          state = State::Fragment;
        } else if (base_->scheme != "file") {
          state = State::Relative;
          back();
        } else {
          state = State::File;
          back();
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          back();
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          back();
        }
        break;

      case State::Relative:
        url_.scheme = base_->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          copy_authority(*base_, url_);
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state = State::Path;
            back();
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(*base_, url_);
          state = State::Path;
          back();
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          back();
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          back();
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Everything up to the last "@" is user information; an earlier
          // "@" belongs to it (encoded), so the host is what follows the last.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char ch : buffer_) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode_append(password_token_seen_ ? url_.password : url_.username, std::string_view(&ch, 1),
                                  EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '?' || c == '#' || special_slash(c)) {
          if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
          p_ -= buffer_.size() + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail("empty host");
          auto host = parse_host(buffer_, special());
          if (!host) return std::unexpected(host.error());
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (c == kEof || c == '?' || c == '#' || special_slash(c)) {
          back();
          if (special() && buffer_.empty()) return fail("empty host");
          auto host = parse_host(buffer_, special());
          if (!host) return std::unexpected(host.error());
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          buffer_ += static_cast<char>(c);
          // Leading zeros are allowed, so only the value is bounded.
          const auto nonzero = buffer_.find_first_not_of('0');
          if (nonzero != std::string::npos && buffer_.size() - nonzero > 5) return fail("invalid port number");
        } else if (c == kEof || c == '?' || c == '#' || special_slash(c)) {
          if (!buffer_.empty()) {
            unsigned long port = 0;
            for (const char d : buffer_) port = port * 10 + static_cast<unsigned long>(d - '0');
            if (port > 65535) return fail("invalid port number");
            const auto def = default_port(url_.scheme);
            if (def && *def == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::PathStart;
          back();
        } else {
          return fail("invalid port number");
        }
        break;

      case State::File:
        url_.scheme = "file";
        url_.host = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state = State::Path;
            back();
          }
        } else {
          state = State::Path;
          back();
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state = State::Path;
          back();
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the first path segment;
            // the buffer is kept for the path state.
            state = State::Path;
          } else if (buffer_.empty()) {
            url_.host = Host{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer_, true);
            if (!host) return std::unexpected(host.error());
            if (host->text == "localhost") host = Host{HostKind::Empty, ""};
            url_.host = std::move(*host);
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') back();
        } else if (c == '?') {
          url_.query = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') back();
        }
        break;

      case State::Path:
        if (c == kEof || special_slash(c) || c == '?' || c == '#') {
          const bool slash = special_slash(c);
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          }
        } else {
          percent_encode_append(buffer_, std::string_view(in_).substr(p_, 1), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          percent_encode_append(url_.path[0], std::string_view(in_).substr(p_, 1), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          percent_encode_append(*url_.query, std::string_view(in_).substr(p_, 1),
                                special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_append(*url_.fragment, std::string_view(in_).substr(p_, 1), EncodeSet::Fragment);
        break;
    }
    // A state that stepped back at the end sees the end again in its successor.
    if (p_ != kRestart && p_ >= in_.size()) break;
  }
  return std::move(url_);
}

std::string serialize(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += '@';
    }
    out += url.host->text;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    // Without it "web+demo:/.//not-a-host/" would read back with a host.
    out += "/.";
  }
  out += url.path_text();
  if (url.query) out += "?" + *url.query;
  if (url.fragment && !exclude_fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const { return serialize(*this, false); }

std::string Url::href_without_fragment() const { return serialize(*this, true); }

std::string Url::host_text() const { return host ? host->text : std::string(); }

std::string Url::path_text() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

ParseResult<Url> parse(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

}  // namespace lvkw_core::util::url
