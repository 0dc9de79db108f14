// Placeholder until the generated table lands.
#include "app/assets.hpp"

namespace lvkw_app {

const std::string_view BRIDGE_SCRIPT = "";

std::optional<ServedAsset> find_asset(std::string_view) { return std::nullopt; }

std::vector<std::string_view> asset_paths() { return {}; }

std::string bridge_user_script(std::string_view post_expression) {
  return "(() => { " + std::string(BRIDGE_SCRIPT) + "\nmakeBridge(" + std::string(post_expression) + "); })();";
}

}  // namespace lvkw_app
