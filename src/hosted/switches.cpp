/*
 * Sets a flag for each known argument, matched whole, by OR-ing over the list: order and repeats
 * do not matter, a flag once set stays set, and unknown arguments are ignored.
 */
#include "hosted/workspace.h"

namespace lumetra::hosted {

Switches Switches::parse(std::span<const std::string> arguments) {
    Switches switches;
    for (const std::string& argument : arguments) {
        switches.pair_stdin = switches.pair_stdin || argument == "--pair-stdin";
        switches.verify_lumetras = switches.verify_lumetras || argument == "--verify-lumetras";
        switches.business = switches.business || argument == "--business";
        switches.workbench = switches.workbench || argument == "--workbench";
        switches.version = switches.version || argument == "--version";
    }
    return switches;
}

}  // namespace lumetra::hosted
