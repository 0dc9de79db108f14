// The checks and choices of adding a repository by its index address that
// need nothing but text: which addresses are accepted, and the name that
// does not clash with one already listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/api_error.hpp"

namespace lvkw_app {

inline constexpr std::string_view kPlainHttpsText = "Use a plain https address without user name, password or port.";
inline constexpr std::string_view kBadRepoHostText =
    "This host cannot be added: IP addresses and local names are not allowed.";
inline constexpr std::string_view kRepoListedText = "This repository is already in the list.";

struct RepoAddress {
  std::string url;   // the normalised form: what is fetched and stored
  std::string host;  // net::valid_host of its host
};

// The address with white space trimmed, when it parses, is plain https
// (no user name, password or port other than the default) and has a host
// that may be added (no IP address, no local name).
ApiResult<RepoAddress> repo_address(std::string_view text);

// `name`, or "{name} ({n})" with the smallest n from 2 up, such that no
// entry of `taken` equals it ignoring ASCII case.
std::string unique_repo_name(std::string_view name, const std::vector<std::string>& taken);

}  // namespace lvkw_app
