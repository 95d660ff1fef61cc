#pragma once

namespace lumetra {

// A per-call channel to the page. Notifications carry no data; the page learns only that it should re-read.
class Channel {
public:
    virtual ~Channel() = default;
    // False once the page has gone away or closed the channel.
    virtual bool notify() = 0;
};

}  // namespace lumetra
