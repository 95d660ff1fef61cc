#pragma once

#include <string>

#include "platform/shell.h"

namespace lumetra::platform {

// Lets an end-to-end test drive the real windows: it listens on a local socket for one JSON request per line
// (list windows, run a script in a window's page, take a snapshot, choose a menu item, close, quit) and
// answers each with one JSON line. Linked into the test build of the application only.
void attach_test_driver(Shell& shell, const std::string& socket_path);

}  // namespace lumetra::platform
