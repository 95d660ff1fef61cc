// The application as the end-to-end tests run it: the same start-up, plus the test driver on the socket
// named by LUMETRA_TEST_DRIVER, and a test browser in place of the system one (LUMETRA_E2E_BROWSER_LAUNCHER,
// set for this executable only).
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "platform/test_driver.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* socket = std::getenv("LUMETRA_TEST_DRIVER");
    return lumetra::app::run(arguments, LUMETRA_E2E_BROWSER_LAUNCHER, [socket](lumetra::platform::Shell& shell) {
        if (socket != nullptr) {
            lumetra::platform::attach_test_driver(shell, socket);
        }
    });
}
