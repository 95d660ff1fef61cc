// What the application hands to other programs and leaves on disk: the programs it starts get the standard
// streams and default signals only, its connections are close-on-exec, and its data folder and the files it
// writes there are its user's alone.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/build_settings.h"
#include "e2e/local_page.h"
#include "platform/launcher.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::DesktopApp;

constexpr std::string_view no_signals = "0000000000000000";

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777U : 0U;
}

std::string octal(unsigned mode) {
    std::ostringstream out;
    out << std::oct << mode;
    return out.str();
}

// What a launched program was started with, as the recorder below wrote it down.
struct Handed {
    std::set<int> descriptors;
    std::string ignored;
    std::string blocked;
};

// A launcher that writes into the file its argument names what it was started with: its open descriptors, as
// listed from outside while it holds nothing of its own open, then its ignored and blocked signals. awk changes
// neither its signals nor its descriptors; a shell would clear the mask, Python and Perl ignore signals of
// their own as they start.
constexpr std::string_view recorder_script = R"(#!/usr/bin/awk -f
BEGIN {
    getline stat < "/proc/self/stat"
    close("/proc/self/stat")
    split(stat, fields, " ")
    while ((getline line < "/proc/self/status") > 0) {
        if (line ~ /^Sig(Ign|Blk):/) {
            signals = signals line "\n"
        }
    }
    close("/proc/self/status")
    if (system("ls /proc/" fields[1] "/fd >'" ARGV[1] "'") != 0) {
        exit 1
    }
    printf "%s", signals >>ARGV[1]
}
)";

Handed read_record(const fs::path& path) {
    Handed handed;
    for (const std::string& line : lines_of(path)) {
        if (line.starts_with("SigIgn:")) {
            handed.ignored = line.substr(line.find_first_not_of(" \t", 7));
        } else if (line.starts_with("SigBlk:")) {
            handed.blocked = line.substr(line.find_first_not_of(" \t", 7));
        } else if (!line.empty()) {
            handed.descriptors.insert(std::stoi(line));
        }
    }
    return handed;
}

// While it lives, this process ignores SIGPIPE and SIGUSR1 and keeps a descriptor open without close-on-exec,
// as a process full of libraries may.
class UntidyProcess {
public:
    UntidyProcess() {
        saved_pipe_ = ::signal(SIGPIPE, SIG_IGN);
        saved_usr1_ = ::signal(SIGUSR1, SIG_IGN);
        open_ = ::pipe(ends_) == 0;
    }
    ~UntidyProcess() {
        ::signal(SIGPIPE, saved_pipe_);
        ::signal(SIGUSR1, saved_usr1_);
        if (open_) {
            ::close(ends_[0]);
            ::close(ends_[1]);
        }
    }
    UntidyProcess(const UntidyProcess&) = delete;
    UntidyProcess& operator=(const UntidyProcess&) = delete;
    bool open() const { return open_; }

private:
    sighandler_t saved_pipe_ = SIG_DFL;
    sighandler_t saved_usr1_ = SIG_DFL;
    int ends_[2] = {-1, -1};
    bool open_ = false;
};

// Runs `work` on a thread of its own that blocks SIGUSR2 (as the application's worker threads may block
// signals), while this thread runs the default main context, as the application's main loop does, until
// `done` holds; false when it did not within the limit.
bool run_on_worker(const std::function<void()>& work, const std::function<bool()>& done) {
    std::atomic<bool> worked{false};
    std::thread worker([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        work();
        worked = true;
        g_main_context_wakeup(nullptr);
    });
    bool late = false;
    const guint limit = g_timeout_add_seconds(
        20,
        +[](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!(worked && done()) && !late) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!late) {
        g_source_remove(limit);
    }
    worker.join();
    return worked && done();
}

class HandOff : public ::testing::Test {
protected:
    fs::path folder = DesktopApp::new_home();

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    fs::path script(std::string_view name, std::string_view text) const {
        fs::path path = folder / std::string(name);
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

// Whichever way a program is started, from a thread with a blocked signal in a process that ignores two and
// keeps a descriptor open for itself, it gets the three standard streams and every signal at its default.
TEST_F(HandOff, ProgramsStartWithTheStandardStreamsAndDefaultSignalsOnly) {
    const UntidyProcess untidy;
    ASSERT_TRUE(untidy.open());
    const fs::path recorder = script("recorder", recorder_script);
    struct Case {
        std::string_view name;
        std::function<bool(const std::string& record)> start;
    };
    const Case cases[] = {
        {"launch_program",
         [&](const std::string& record) {
             std::atomic<int> exits{0};
             std::atomic<bool> succeeded{false};
             std::atomic<bool> started{false};
             std::thread::id reported_on;
             const bool ended = run_on_worker(
                 [&] {
                     started = static_cast<bool>(platform::launch_program(recorder, record, [&](bool outcome) {
                         reported_on = std::this_thread::get_id();
                         succeeded = outcome;
                         ++exits;
                     }));
                 },
                 [&] { return !started || exits > 0; });
             EXPECT_TRUE(started);
             EXPECT_TRUE(ended) << "the exit was not reported";
             EXPECT_EQ(exits, 1);
             // On the thread that runs the main loop, not the worker that launched.
             EXPECT_EQ(reported_on, std::this_thread::get_id());
             return started && succeeded;
         }},
        {"run_program",
         [&](const std::string& record) {
             bool ran = false;
             EXPECT_TRUE(run_on_worker([&] { ran = static_cast<bool>(platform::run_program(recorder, record)); },
                                       [] { return true; }));
             return ran;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const fs::path record = folder / (std::string(c.name) + ".record");
        ASSERT_TRUE(c.start(record.string()));
        const Handed handed = read_record(record);
        EXPECT_EQ(handed.descriptors, (std::set<int>{0, 1, 2})) << read_file(record);
        EXPECT_EQ(handed.ignored, no_signals) << read_file(record);
        EXPECT_EQ(handed.blocked, no_signals) << read_file(record);
    }
}

// A program that cannot start fails the call; one that exits with another status than 0 reports failure.
TEST_F(HandOff, ProgramsThatCannotStartOrFailAreReported) {
    const fs::path failing = script("failing", "#!/bin/sh\nexit 3\n");
    const std::string missing = (folder / "missing").string();
    EXPECT_FALSE(platform::run_program(missing, "x"));
    EXPECT_FALSE(platform::launch_program(missing, "x", [](bool) { ADD_FAILURE() << "a launch that never started"; }));
    EXPECT_FALSE(platform::run_program(failing, "x"));

    std::atomic<int> exits{0};
    std::atomic<bool> succeeded{true};
    ASSERT_TRUE(platform::launch_program(failing, "x", [&](bool outcome) {
        succeeded = outcome;
        ++exits;
    }));
    ASSERT_TRUE(run_on_worker([] {}, [&] { return exits > 0; })) << "the exit was not reported";
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(succeeded);
}

class HandOffApp : public test::LocalPageTest {};

// The system browser, opened for a link while the application keeps its event stream to the service open, gets
// none of the application's descriptors and no blocked signal; every connection the application holds to the
// service is close-on-exec, so no other program it or a library starts inherits one either.
TEST_F(HandOffApp, TheBrowserGetsNothingOfTheApplicationsConnections) {
    const auto mark = service.stream_mark();
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("signedIn"));
    ASSERT_TRUE(service.wait_for_streams(test::feed_path, 1, mark));

    const std::string address = "https://example.com/briefs/reefer-probes";
    ASSERT_EQ(app.page("main").call("invoke", "open_external_link", Json{{"url", address}}), "null");
    ASSERT_TRUE(DesktopApp::wait_for_file(app.home() / "test-browser-links"));
    const auto handed = lines_of(app.home() / "test-browser-handed");
    ASSERT_EQ(handed.size(), 1U);
    const auto record = parse_json(handed.front());
    ASSERT_TRUE(record) << handed.front();
    EXPECT_EQ(record->value("descriptors", Json()), Json::array({0, 1, 2})) << handed.front();
    EXPECT_EQ(record->value("blocked", ""), no_signals) << handed.front();

    // The application's own process id, from the file it writes for other local tools.
    const fs::path route = app.home() / "data" / build::bundle_id / "workspace-route.json";
    ASSERT_TRUE(DesktopApp::wait_for_file(route));
    const auto route_json = parse_json(read_file(route));
    ASSERT_TRUE(route_json);
    const fs::path process = "/proc/" + std::to_string(route_json->value("pid", 0));
    // Its TCP sockets: the HTTPS client's connections (the pages' own are in WebKit's network process).
    std::set<std::string> tcp;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const auto lines = lines_of(process / table);
        for (std::size_t row = 1; row < lines.size(); ++row) {  // after the heading
            std::istringstream fields(lines[row]);
            std::string field;  // the tenth is the socket's inode
            for (int i = 0; i < 10 && fields >> field; ++i) {
            }
            if (!field.empty()) {
                tcp.insert("socket:[" + field + "]");
            }
        }
    }
    std::size_t connections = 0;
    for (const auto& entry : fs::directory_iterator(process / "fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || !tcp.contains(target)) {
            continue;
        }
        ++connections;
        const std::string info = read_file(process / "fdinfo" / entry.path().filename());
        const auto flags = info.substr(info.find("flags:") + 6);
        EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0U) << entry.path() << " " << info;
    }
    EXPECT_GE(connections, 1U) << "the event stream's connection was not found";
    EXPECT_EQ(app.quit_and_wait(), 0) << app.output();
}

// The data folder is made or narrowed to 0700 at start, before WebKit puts its storage in it, and the files
// the application writes there are 0600: on a first start, and over a folder an earlier version made open to
// every local user, with its storage folder 0755, its route file 0644 and a part file it left behind.
TEST_F(HandOffApp, TheDataFolderAndTheFilesWrittenThereAreTheUsersAlone) {
    for (const bool earlier_version : {false, true}) {
        SCOPED_TRACE(earlier_version ? "over an earlier version's folder" : "a first start");
        const fs::path home = DesktopApp::new_home();
        const fs::path data = home / "data" / build::bundle_id;
        if (earlier_version) {
            fs::create_directories(data);
            ::chmod(data.c_str(), 0755);
            fs::create_directories(data / "webkit");
            ::chmod((data / "webkit").c_str(), 0755);
            std::ofstream(data / "workspace-route.json") << "{}";
            std::ofstream(data / "workspace-route.json.partial") << "{";
            ::chmod((data / "workspace-route.json").c_str(), 0644);
            ::chmod((data / "workspace-route.json.partial").c_str(), 0644);
        }
        {
            DesktopApp app({"--verify-lumetras"}, "", home);
            app.keep_home();
            ASSERT_TRUE(app.page("workspace").wait_for("/lumetras", "location", "pathname"));
            // The render file comes last, once the collection has shown.
            ASSERT_TRUE(DesktopApp::wait_for_file(data / "workspace-render.json"));
            ASSERT_TRUE(DesktopApp::wait_for("the route file of the collection page", [&] {
                return read_file(data / "workspace-route.json").find("\"path\":\"/lumetras\"") != std::string::npos;
            }));
            EXPECT_EQ(octal(mode_of(data)), "700");
            // Every folder in it is 0700 and every file 0600: WebKit's storage and cache, the route and render
            // files, and whatever else the application keeps there.
            std::map<std::string, std::string> modes;
            for (const auto& entry : fs::directory_iterator(data)) {
                const std::string mode = octal(mode_of(entry.path()));
                modes[entry.path().filename().string()] = mode;
                EXPECT_EQ(mode, entry.is_directory() ? "700" : "600") << entry.path();
            }
            for (const char* name : {"webkit", "webkit-cache", "workspace-route.json", "workspace-render.json"}) {
                EXPECT_TRUE(modes.contains(name)) << name;
            }
            EXPECT_FALSE(modes.contains("workspace-route.json.partial"));
            EXPECT_EQ(app.quit_and_wait(), 0) << app.output();
        }
        fs::remove_all(home);
    }
}

}  // namespace
}  // namespace lumetra
