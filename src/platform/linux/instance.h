#pragma once

#include <gtk/gtk.h>

namespace lumetra::platform::linux_gtk {

// The application this process registered on the session bus, while it is the first instance; null in a later
// launch, without a display or without a bus. There is one claim per process: the bus name is the process's.
GtkApplication* claimed_application();

}  // namespace lumetra::platform::linux_gtk
