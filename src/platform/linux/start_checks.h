#pragma once

#include <optional>
#include <string>

// What is checked before the toolkit and the web processes start, so that a start that cannot work ends with
// one line naming the cause.
namespace lumetra::platform::linux_gtk {

// The line after "no display": which variables the toolkit was given to find one.
std::string missing_display();

// Why the sandboxed web processes could not start here, or nothing when they can.
std::optional<std::string> web_process_obstacle();

}  // namespace lumetra::platform::linux_gtk
