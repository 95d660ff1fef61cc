#pragma once

#include <functional>
#include <memory>
#include <string>

// Desktop notifications of the application, sent through the desktop's notification service under the
// application's identifier, and what a click on one asks for.
namespace lumetra::platform {

struct Notice {
    // Sending another notice with the same id replaces it; withdrawing the id takes it away.
    std::string id;
    std::string title;
    std::string body;
    // What a click opens: a kind of place and the two identities that name it there (no kind: an execution of a
    // space; a crew room of an agent's session; a run), or nothing more for the kind's overview.
    std::string kind;
    std::string first;
    std::string second;
};

// Every call on the main thread.
class Notifier {
public:
    // What a click on a notice opens; it runs on the main thread.
    using Open = std::function<void(const std::string& kind, const std::string& first, const std::string& second)>;

    // Null without the application's claim on the session bus: nothing could be sent or clicked then.
    static std::unique_ptr<Notifier> create(Open open);
    virtual ~Notifier() = default;

    virtual void send(const Notice& notice) = 0;
    virtual void withdraw(const std::string& id) = 0;
    // Whether one of the application's windows has the keyboard focus: the user looks at the application.
    virtual bool application_focused() const = 0;
};

}  // namespace lumetra::platform
