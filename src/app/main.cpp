/*
 * Hands the command line, without the program name, and the built-in browser launcher to `run`.
 */
#include <string>
#include <vector>

#include "app/desktop.h"
#include "common/build_settings.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return lumetra::app::run(arguments, lumetra::build::browser_launcher);
}
