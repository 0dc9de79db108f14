// Placeholder until the message routine lands.
#include "app/bridge_message.hpp"

namespace lvkw_app {

void run_bridge_message(Commands&, std::string_view, EnvelopeDone done) {
  done(R"({"ok":false,"text":"not ready"})");
}

}  // namespace lvkw_app
