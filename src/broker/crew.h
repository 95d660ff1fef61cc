#pragma once

#include "broker/command.h"

namespace lumetra {

Answer stop_crew_events(CommandContext& context);

}  // namespace lumetra
