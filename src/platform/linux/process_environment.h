#pragma once

#include <string>
#include <vector>

namespace lumetra::platform::linux_gtk {

// Sets the toolkit switches this process runs with. Called first, before any thread starts: setenv may not run
// beside a getenv on another thread.
void set_own_environment();

// The variables set_own_environment added: they are the application's, not the user's, so a program the
// application starts (the browser above all) gets the environment without them.
std::vector<std::string> own_variables();

}  // namespace lumetra::platform::linux_gtk
