/*
 * Turns command-line arguments into flags and builds the texts for help and for an unknown switch.
 * Parsing neither prints nor exits; it only fills the value it returns, and acting on that is left
 * to the caller. The unknown-switch text ends with the full usage text, so a switch added to the
 * parser needs its line there too if people are to find it.
 */
#include "hosted/workspace.h"

namespace lumetra::hosted {

namespace {

// The installed command's name, as the desktop entry and the manual page call it.
constexpr std::string_view command_name = "lumetra";

// What the application's D-Bus service file starts it with; not for people, so not in the usage.
constexpr std::string_view bus_activation = "--gapplication-service";

// Begins with a space because usage() puts the command name directly before it.
constexpr std::string_view usage_lines =
    " [--pair-stdin] [--verify-lumetras] [--business] [--workbench]\n"
    "\n"
    "Opens the Lumetra workspace and the local tools. A second start hands its switches to the running one.\n"
    "\n"
    "  --pair-stdin        save the session token read from standard input, then start\n"
    "  --verify-lumetras   check that the Lumetras page shows your collection once it loads\n"
    "  --business          open the workspace window on the business page\n"
    "  --workbench         open the local tools on Explore, the workspace window hidden\n"
    "  --version           print the version and exit\n"
    "  --help              print this help and exit\n";

}  // namespace

Switches Switches::parse(std::span<const std::string> arguments) {
    Switches switches;
    for (const std::string& argument : arguments) {
        // Stays null when no name matches, which is how the check after the chain tells known from
        // unknown.
        bool* flag = nullptr;
        if (argument == "--pair-stdin") {
            flag = &switches.pair_stdin;
        } else if (argument == "--verify-lumetras") {
            flag = &switches.verify_lumetras;
        } else if (argument == "--business") {
            flag = &switches.business;
        } else if (argument == "--workbench") {
            flag = &switches.workbench;
        } else if (argument == "--version") {
            flag = &switches.version;
        } else if (argument == "--help") {
            flag = &switches.help;
        } else if (argument == bus_activation) {
            flag = &switches.bus_activated;
        }
        if (flag != nullptr) {
            *flag = true;
        } else if (argument.starts_with('-') && !switches.unknown) {
            // Parsing goes on after this: "--foo --help -x" keeps "--foo" and still sets help. A
            // lone "-" counts as unknown too.
            switches.unknown = argument;
        }
    }
    return switches;
}

std::string usage() {
    return "Usage: " + std::string(command_name) + std::string(usage_lines);
}

std::string unknown_switch(std::string_view argument) {
    return std::string(command_name) + ": unknown switch " + std::string(argument) + "\n" + usage();
}

}  // namespace lumetra::hosted
