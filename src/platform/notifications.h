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
    // What a click opens: the execution of a space, or (both empty) the Lumetras catalogue.
    std::string space;
    std::string execution;
};

// Every call on the main thread.
class Notifier {
public:
    // What a click on a notice opens; it runs on the main thread.
    using Open = std::function<void(const std::string& space, const std::string& execution)>;

    // Null without the application's claim on the session bus: nothing could be sent or clicked then.
    static std::unique_ptr<Notifier> create(Open open);
    virtual ~Notifier() = default;

    virtual void send(const Notice& notice) = 0;
    virtual void withdraw(const std::string& id) = 0;
    // Whether one of the application's windows has the keyboard focus: the user looks at the application.
    virtual bool application_focused() const = 0;
};

}  // namespace lumetra::platform
