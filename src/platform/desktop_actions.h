#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumetra::platform {

// A desktop entry action: a D-Bus activatable application gets it from the launcher as an application action
// of that name rather than as a command line.
struct DesktopAction {
    std::string name;
    std::function<void()> activate;  // on the main thread
};

// Adds the actions to the application's claim on the session bus (main thread); without a claim nothing can ask.
void add_desktop_actions(std::vector<DesktopAction> actions);

}  // namespace lumetra::platform
