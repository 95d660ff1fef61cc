#include "broker/crew.h"

#include "broker/broker.h"

namespace lumetra {

Answer stop_crew_events(CommandContext& context) {
    // Only decides which stream is newest and guards no other data.
    context.broker.crew_stream_generation.fetch_add(1, std::memory_order_relaxed);
    return nothing();
}

}  // namespace lumetra
