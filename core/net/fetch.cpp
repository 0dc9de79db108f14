// The HTTP agent on libcurl and the request loop of fetch_impl.
//
// One GET of the current address per round:
//  1. check_url on the first address; the parsed address is the current one.
//  2. GET it. The header callback stops the transfer as soon as the headers
//     of a final answer other than 200 are complete, so no such body is read.
//  3. 300..399: take "location", resolve it against the current address,
//     check_url the result, count the redirect, go again (a ninth in a row
//     fails).
//  4. 200: the body, counted against the limit as it arrives (a declared
//     length over the limit fails before any body is read).
//  5. Anything else: Network "{current}: HTTP {status}".
// libcurl never follows redirects, never reads proxy variables itself, and
// only ever speaks https.
#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/build_config.hpp"
#include "core/net/net.hpp"
#include "core/util/text_case.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::net {

// The settings and the pool that copies of an agent share.
struct Agent::Shared {
  Settings settings;
  CURLSH* share = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Shared(Settings s);
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
};

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
  static_cast<const Agent::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) noexcept {
  static_cast<const Agent::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one exchange saw. The callbacks fill it; the loop reads it afterwards.
// The callbacks are noexcept: nothing may unwind through libcurl's C frames
// (an allocation failure ends the program, as everywhere else).
struct Exchange {
  CURL* easy = nullptr;
  std::uint64_t max_bytes = 0;
  const Watch* watch = nullptr;
  std::string body;
  std::optional<std::string> location;
  long status = 0;
  enum class Stop { None, Status, OverLimit, GaveUp } stop = Stop::None;
};

bool gave_up(const Exchange& ex) { return ex.watch && ex.watch->give_up && ex.watch->give_up->load(); }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim 1xx): forget what the previous one said.
    ex.location.reset();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return len;  // interim; the final answer follows
    ex.status = status;
    if (status != 200) {
      ex.stop = Exchange::Stop::Status;
      return 0;  // the body of a redirect or a failure is never read
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(ex.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0 && static_cast<std::uint64_t>(declared) > ex.max_bytes) {
      ex.stop = Exchange::Stop::OverLimit;
      return 0;
    }
    return len;
  }
  if (!ex.location && util::text_case::starts_with_ascii_ci(line, "location:")) {
    ex.location = std::string(trim_ows(line.substr(9)));
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  if (gave_up(ex)) {
    ex.stop = Exchange::Stop::GaveUp;
    return 0;
  }
  if (ex.status != 200) {
    ex.stop = Exchange::Stop::Status;
    return 0;
  }
  if (len > ex.max_bytes - ex.body.size()) {
    ex.stop = Exchange::Stop::OverLimit;
    return 0;
  }
  ex.body.append(data, len);
  if (ex.watch && len > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               ex.watch->start);
    ex.watch->stamp->store(static_cast<std::uint64_t>(elapsed.count()), std::memory_order_relaxed);
  }
  return len;
}

// Lets a watched transfer stop soon after its caller gave up, even while no
// data flows (libcurl calls this at least about once a second).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& ex = *static_cast<Exchange*>(user);
  if (gave_up(ex)) {
    ex.stop = Exchange::Stop::GaveUp;
    return 1;
  }
  return 0;
}

// A value usable as a redirect target: visible ASCII and TAB only.
bool usable_location(std::string_view v) {
  for (const char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

// The options every request of an agent shares.
void set_agent_options(CURL* easy, const Agent::Shared& shared, curl_slist* connect_to, char* error_buffer) {
  const auto& s = shared.settings;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path was normalised by our parser already
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(s.overall_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (shared.share) curl_easy_setopt(easy, CURLOPT_SHARE, shared.share);

  // Always set, so libcurl never picks a proxy from the environment itself
  // (its order of variables differs from ours).
  if (s.proxy.proxy) {
    const auto& p = *s.proxy.proxy;
    curl_easy_setopt(easy, CURLOPT_PROXY, p.address().c_str());
    if (!p.username.empty() || !p.password.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, p.username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, p.password.c_str());
    }
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(easy, CURLOPT_NOPROXY, s.proxy.no_proxy.c_str());

  if (s.loopback) {
    if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    curl_blob ca{const_cast<char*>(s.loopback->ca_pem.data()), s.loopback->ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
  }
}

}  // namespace

Agent::Shared::Shared(Settings s) : settings(std::move(s)) {
  global_init();
  share = curl_share_init();
  if (!share) return;  // no pool: every request connects afresh
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Agent::Shared::~Shared() {
  if (share) curl_share_cleanup(share);
}

Agent::Agent(Settings settings) : shared_(std::make_shared<const Shared>(std::move(settings))) {}

const Agent::Settings& Agent::settings() const { return shared_->settings; }

Agent Agent::with_loopback(LoopbackRoute route) const {
  Settings s = shared_->settings;
  s.loopback = std::move(route);
  return Agent(std::move(s));
}

std::string user_agent() { return fmt::format("{}/{}", build_config::kAppName, build_config::kAppVersion); }

Agent build_agent_with(std::string_view proxy, std::uint64_t connect_seconds, std::uint64_t overall_seconds) {
  Agent::Settings s;
  s.user_agent = user_agent();
  s.connect_timeout = std::chrono::seconds(connect_seconds);
  s.overall_timeout = std::chrono::seconds(overall_seconds);
  s.proxy = choose_proxy(proxy, process_environment());
  if (s.proxy.unusable_setting) {
    // Only a hand-edited settings file gets here (the settings command checks
    // the text first). The reason never holds the password.
    static std::once_flag once;
    std::call_once(once, [&] {
      std::fprintf(stderr, "lvkw: ignoring the proxy setting (invalid proxy URL: %s); connecting directly\n",
                   s.proxy.unusable_setting->c_str());
    });
  }
  if (!s.proxy.ignored_variables.empty()) {
    // The environment does not change while the program runs: say it once.
    static std::once_flag once;
    std::call_once(once, [&] {
      for (const IgnoredProxyVariable& v : s.proxy.ignored_variables) {
        std::fprintf(stderr, "lvkw: ignoring the environment variable %s (invalid proxy URL: %s)\n", v.name.c_str(),
                     v.reason.c_str());
      }
    });
  }
  return Agent(std::move(s));
}

Result<std::string> fetch_impl(const Agent& agent, std::string_view url, std::uint64_t max_bytes,
                               const std::optional<Watch>& watch) {
  auto first = check_url(url);
  if (!first) return std::unexpected(first.error());
  util::url::Url current = std::move(*first);

  const Agent::Shared& shared = *agent.shared_;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error::network(current.href() + ": could not create an HTTP request"));
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  if (shared.settings.loopback && shared.settings.loopback->port != 0) {
    const std::string entry = fmt::format("::127.0.0.1:{}", shared.settings.loopback->port);
    connect_to.reset(curl_slist_append(nullptr, entry.c_str()));
  }
  char error_buffer[CURL_ERROR_SIZE];
  set_agent_options(easy.get(), shared, connect_to.get(), error_buffer);

  for (int redirects = 0;;) {
    Exchange ex;
    ex.easy = easy.get();
    ex.max_bytes = max_bytes;
    ex.watch = watch ? &*watch : nullptr;
    error_buffer[0] = '\0';
    const std::string wire = current.href_without_fragment();
    curl_easy_setopt(easy.get(), CURLOPT_URL, wire.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, watch ? 0L : 1L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &ex);

    const CURLcode code = curl_easy_perform(easy.get());
    switch (ex.stop) {
      case Exchange::Stop::GaveUp:
        // Nobody waits for this result any more.
        return std::unexpected(Error::cancelled("cancelled"));
      case Exchange::Stop::OverLimit:
        return std::unexpected(Error::network(
            fmt::format("{}: the response body is larger than request limit: {}", current.href(), max_bytes)));
      case Exchange::Stop::Status:
        break;
      case Exchange::Stop::None:
        if (code != CURLE_OK) {
          const std::string reason = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code);
          return std::unexpected(Error::network(fmt::format("{}: {}", current.href(), util::utf8::lossy(reason))));
        }
        break;
    }

    const long status = ex.status;
    if (status == 200) return std::move(ex.body);
    if (status < 300 || status > 399) {
      // A bad status is a failure of the network like a refused connection.
      return std::unexpected(Error::network(fmt::format("{}: HTTP {}", current.href(), status)));
    }
    if (!ex.location || !usable_location(*ex.location)) {
      return std::unexpected(Error::other(current.href() + ": redirect without location"));
    }
    auto target = util::url::parse(*ex.location, &current);
    if (!target) return std::unexpected(Error::parse("redirect", target.error()));
    auto checked = check_url(target->href());
    if (!checked) return std::unexpected(checked.error());
    current = std::move(*checked);
    if (++redirects >= 9) {
      return std::unexpected(Error::other(fmt::format("{}: too many redirects", util::utf8::lossy(url))));
    }
  }
}

}  // namespace lvkw_core::net
