#include "platform/linux/process_environment.h"

#include <cstdlib>
#include <string_view>

namespace lumetra::platform::linux_gtk {

namespace {

// Pages are drawn without GPU compositing (the windows' hardware-acceleration policy), so the DMA-BUF renderer
// has nothing to carry; left on, it sets up EGL in this process and in every web process before the first page
// can draw, about 50 ms of a cold start.
constexpr std::string_view dmabuf_renderer_off = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Written before any thread starts, only read after.
bool renderer_switch_is_ours = false;

}  // namespace

void set_own_environment() {
    const std::string name(dmabuf_renderer_off);
    // A value the user set is theirs, and stays.
    if (std::getenv(name.c_str()) == nullptr) {
        renderer_switch_is_ours = ::setenv(name.c_str(), "1", 0) == 0;
    }
}

std::vector<std::string> own_variables() {
    if (!renderer_switch_is_ours) {
        return {};
    }
    return {std::string(dmabuf_renderer_off)};
}

}  // namespace lumetra::platform::linux_gtk
