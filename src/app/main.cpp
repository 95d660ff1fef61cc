#include <string>
#include <vector>

#include "app/desktop.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return lumetra::app::run(arguments);
}
