#pragma once

#include "broker/command.h"

namespace lumetra {

// Opens an absolute http or https address in the system browser, never in one of the application's windows.
Answer open_external_link(CommandContext& context);

}  // namespace lumetra
