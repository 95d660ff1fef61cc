#pragma once

namespace lumetra {

// A per-call channel to the page. Notifications carry no data; the page learns only that it should re-read.
class Channel {
public:
    virtual ~Channel() = default;
    // False once the page has gone away or closed the channel.
    virtual bool notify() = 0;
    // Whether the page is still there, asked without notifying it: a quiet stream ends soon after its page goes.
    virtual bool alive() { return true; }
};

}  // namespace lumetra
