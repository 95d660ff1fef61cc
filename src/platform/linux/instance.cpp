#include "platform/linux/instance.h"

#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/process_environment.h"
#include "platform/shell.h"

// The single-instance claim: a GtkApplication registered on the session bus, never run. The first instance
// keeps iterating the default main context (gtk_main), which serves the later launches' command lines.
namespace lumetra::platform {

namespace linux_gtk {

namespace {

// Never released: the application holds the name until the process ends, and GLib warns about a registered
// application that goes before that.
GtkApplication*& registered_application() {
    static GtkApplication* application = nullptr;
    return application;
}

class GtkInstance : public Instance {
public:
    explicit GtkInstance(bool display_opened) : display_opened_(display_opened) {}

    bool primary() const override {
        GtkApplication* application = registered_application();
        return application == nullptr || !g_application_get_is_remote(G_APPLICATION(application));
    }

    // Without a session bus GApplication still registers, as a lone primary instance with no connection.
    bool registered() const override {
        GtkApplication* application = registered_application();
        return !display_opened_ ||
               (application != nullptr && g_application_get_dbus_connection(G_APPLICATION(application)) != nullptr);
    }

    int hand_over(std::span<const std::string> arguments) override {
        if (primary()) {
            return 1;
        }
        std::vector<std::string> argv_text = {g_get_prgname() != nullptr ? g_get_prgname() : ""};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        argv.reserve(argv_text.size() + 1);
        for (auto& argument : argv_text) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // In a remote instance this sends the command line and returns the running instance's status.
        return g_application_run(G_APPLICATION(registered_application()), static_cast<int>(argv_text.size()),
                                 argv.data());
    }

private:
    // Without a display nothing was tried on the bus; the shell reports the display instead.
    bool display_opened_;
};

}  // namespace

GtkApplication* claimed_application() {
    GtkApplication* application = registered_application();
    return application != nullptr && !g_application_get_is_remote(G_APPLICATION(application)) ? application : nullptr;
}

}  // namespace linux_gtk

std::unique_ptr<Instance> Instance::claim(const std::string& application_id, const std::string& application_name) {
    linux_gtk::set_own_environment();
    // The desktop entry, the icon and the windows belong together through the identifier: X11 window class and
    // instance name, Wayland app id (from the GtkApplication).
    g_set_prgname(application_id.c_str());
    g_set_application_name(application_name.c_str());
    // GtkApplication initialises GTK at registration and ends the process when that fails; without a display
    // the process stays a lone instance and the shell reports the missing display in order.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::make_unique<linux_gtk::GtkInstance>(false);
    }
    auto application = linux_gtk::Ref<GtkApplication>::adopt(
        gtk_application_new(application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    if (linux_gtk::Error error; g_application_register(G_APPLICATION(application.get()), nullptr, error.out())) {
        linux_gtk::registered_application() = application.release();
    }
    // After the toolkit's start and the application's, each of which sets the class to the name with a capital
    // first letter: the class is what desktops match against the entry's StartupWMClass.
    gdk_set_program_class(application_id.c_str());
    return std::make_unique<linux_gtk::GtkInstance>(true);
}

}  // namespace lumetra::platform
