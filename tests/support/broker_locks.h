#pragma once

#include <optional>

#include "broker/broker.h"

namespace lumetra {

// The broker's locked state, for tests that set it up, read it back or hold a lock while a call runs.
struct BrokerLocks {
    static Guarded<Session>& session(Broker& broker) { return broker.session_; }
    static Guarded<std::optional<GovernorConnection>>& governor(Broker& broker) { return broker.governor_connection_; }
};

namespace test {

inline Guarded<Session>& session_state(Broker& broker) {
    return BrokerLocks::session(broker);
}
inline Guarded<std::optional<GovernorConnection>>& governor_state(Broker& broker) {
    return BrokerLocks::governor(broker);
}

}  // namespace test

}  // namespace lumetra
