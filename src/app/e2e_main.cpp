// The application as the end-to-end tests run it: the same start-up, plus the test driver on the socket
// named by LUMETRA_TEST_DRIVER.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "platform/linux/test_driver.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const char* socket = std::getenv("LUMETRA_TEST_DRIVER");
    return lumetra::app::run(arguments, [socket](lumetra::platform::Shell& shell) {
        if (socket != nullptr) {
            lumetra::platform::attach_test_driver(shell, socket);
        }
    });
}
