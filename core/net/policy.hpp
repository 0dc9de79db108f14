// The gate every fetched address passes: an https address without user
// name, password or explicit port, on a host that is built in or that the
// user approved. Holds the built-in host list, the process-wide approved-host
// list, the normalisation of a host the user approves, and the check of the
// proxy setting.
//
// Thread safety: every function may be called from any thread. The approved
// list sits behind a read-write lock that is held only to scan or to swap it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/util/url.hpp"

namespace lvkw_core::net {

// Each host has one name here; other modules refer to these constants.
inline constexpr std::string_view kReaperWwwHost = "www.reaper.fm";        // download and checksum pages
inline constexpr std::string_view kReaperHost = "reaper.fm";
inline constexpr std::string_view kReaperDownloadHost = "dlcf.reaper.fm";  // installer and archive files
inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kGithubApiHost = "api.github.com";  // ReaPack's latest-release record
inline constexpr std::string_view kGithubObjectsHost = "objects.githubusercontent.com";
inline constexpr std::string_view kGithubReleaseAssetsHost = "release-assets.githubusercontent.com";
inline constexpr std::string_view kGithubRawHost = "raw.githubusercontent.com";  // index files
inline constexpr std::string_view kCodebergHost = "codeberg.org";  // ReaImGui's downloads
inline constexpr std::string_view kSwsWwwHost = "www.sws-extension.org";
inline constexpr std::string_view kSwsHost = "sws-extension.org";
inline constexpr std::string_view kMakerHost = build_config::kMakerHost;  // also the self-update host
inline constexpr std::string_view kMakerWwwHost = build_config::kMakerWwwHost;
inline constexpr std::string_view kReapackHost = "reapack.com";
inline constexpr std::string_view kReapackRawHost = build_config::kReapackRawHost;

// The built-in hosts, lower case, compared exactly (no subdomains). The
// order is the one the application-information answer shows.
inline constexpr std::array<std::string_view, 15> ALLOWED_HOSTS = {
    kReaperWwwHost, kReaperHost,   kReaperDownloadHost, kGithubHost,      kGithubApiHost,
    kGithubObjectsHost, kGithubReleaseAssetsHost, kGithubRawHost, kCodebergHost, kSwsWwwHost,
    kSwsHost,       kMakerHost,    kMakerWwwHost,       kReapackHost,     kReapackRawHost,
};

// The trimmed, lower-case form of a public host name the user may approve,
// or none: IP literals, single labels, local names ("localhost", ".local",
// ".lan", ...) and anything but ASCII letters, digits, "-" and "." are refused.
std::optional<std::string> valid_host(std::string_view host);

// Replaces the whole approved list with the valid_host forms of `hosts`, in
// their order; texts valid_host refuses are dropped. Never fails.
void set_approved_hosts(const std::vector<std::string>& hosts);

// True when the host, ASCII-lower-cased (not trimmed), is built in or approved.
bool is_host_allowed(std::string_view host);

// The parsed address when it passes the gate. Refusals, in this order:
// Parse "url" (no absolute address); HostNotAllowed "{address} (not https)";
// HostNotAllowed "{address} (credentials/port)"; HostNotAllowed "{host}".
Result<util::url::Url> check_url(std::string_view url);

// Nothing when the proxy setting is blank or a usable proxy address; else
// Unsupported "invalid proxy URL: {reason}" (the reason never holds the
// password).
Result<void> check_proxy(std::string_view proxy);

}  // namespace lvkw_core::net
