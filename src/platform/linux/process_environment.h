#pragma once

#include <vector>

namespace lumetra::platform::linux_gtk {

// Sets the toolkit switches this process runs with. Called first, before any thread starts: setenv may not run
// beside a getenv on another thread.
void set_own_environment();

// The environment of a program the application starts (the browser above all): the process's own, without the
// switches set_own_environment added, which are the application's, not the user's. Null-terminated.
std::vector<char*> child_environment();

}  // namespace lumetra::platform::linux_gtk
