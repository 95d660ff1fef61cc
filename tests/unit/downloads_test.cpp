// Saving into Downloads without a partial file ever under the final name, the image save and the links that
// leave for the system browser.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "broker/arguments.h"
#include "broker/downloads.h"
#include "broker/replies.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// The two texts differ so that an assertion can tell which step failed: the tests expect the first
// for a missing folder or a refused name, the second for a write that stops early.
constexpr SaveMessages messages{"not created", "not written"};
constexpr std::string_view run_id = "5d0c2a4e-8b1f-4c3d-9e7a-0123456789ab";

// Binary mode keeps each byte as stored. A file that cannot be opened reads as an empty string, so
// a comparison with real content fails instead of throwing.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lists hidden names too, since directory_iterator skips only "." and "..", so a leftover
// temporary file shows up in the comparisons. A missing folder throws.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no order, and callers compare with a fixed list.
    std::ranges::sort(names);
    return names;
}

// The size of a file this process holds open in `folder` without a name there, once one of `size` bytes is
// open; fails when none appears in time.
::testing::AssertionResult wait_for_unnamed_file(const std::filesystem::path& folder, std::uintmax_t size) {
    // The slash stops a sibling folder whose name merely starts the same from matching.
    const std::string prefix = folder.string() + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // Linux lists each open descriptor here as a link. For a file without a name the link's
        // target ends in " (deleted)", which is what the loop looks for.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            // Other threads open and close descriptors during the scan, so a link may be gone by
            // now; the error code turns that into a skipped entry instead of an exception.
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            struct stat info {};
            // stat on the /proc link reaches the open file itself, although no path in the folder
            // leads to it. Comparing the size makes the wait last until all bytes are written, not
            // just until the file is created.
            if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)") &&
                ::stat(entry.path().c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) == size) {
                return ::testing::AssertionSuccess();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll, not a synchronisation
    }
    return ::testing::AssertionFailure() << "no unnamed file of " << size << " bytes open in " << folder;
}

// A separate encoder for the test inputs, so that decode_base64 is not checked against its own
// counterpart. Padding is added for one or two leftover bytes, and empty input gives empty text.
std::string base64(std::string_view bytes) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes before widening because char may be signed: 0x89, the first
        // byte of `png`, would otherwise spread its sign bit over the bits of its neighbours.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        // Cuts 24 bits into four groups of six. "foo" is 0x666f6f, giving 25, 38, 61 and 47, which
        // are the letters "Zm9v".
        for (int shift : {18, 12, 6, 0}) {
            out += letters[(n >> shift) & 63];
        }
    }
    if (bytes.size() - i == 1) {
        // One byte fills a letter and two bits of the next; the other four stay zero. "f" gives 25
        // and 32, so "Zg==".
        const auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += std::string{letters[(n >> 18) & 63], letters[(n >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // Two bytes leave the last two bits of the third letter zero. "fo" gives 25, 38 and 60, so
        // "Zm8=".
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += std::string{letters[(n >> 18) & 63], letters[(n >> 12) & 63], letters[(n >> 6) & 63], '='};
    }
    return out;
}

// The smallest shape the save checks: signature, then the image header chunk.
const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29) + "rest";

// Gives each test an empty folder of its own. The process id and the test name in the path keep
// tests that run in parallel apart.
class Folder : public ::testing::Test {
protected:
    std::filesystem::path folder;
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("lumetra-unnamed-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left the same path behind; removing a missing folder is
        // no error.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(Folder, AnUnnamedFileIsSeenOnlyOnceNamedAndNeverReplacesAName) {
    for (const auto kind : {UnnamedFile::Kind::anonymous, UnnamedFile::Kind::hidden_name}) {
        SCOPED_TRACE(kind == UnnamedFile::Kind::anonymous ? "anonymous" : "hidden name");
        // The pass for the first kind leaves a.pdf and link.pdf, which would make the second pass
        // fail.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The mask belongs to the whole process, so it is put back right after the write, before
        // an assertion can leave the test.
        const mode_t old_mask = ::umask(027);
        auto file = UnnamedFile::write(folder, "whole content", messages, kind);
        ::umask(old_mask);
        ASSERT_TRUE(file) << file.error();
        if (kind == UnnamedFile::Kind::anonymous) {
            EXPECT_TRUE(names_in(folder).empty());  // written in full and still without a name
        }
        ASSERT_TRUE(file->publish("a.pdf"));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.pdf"});
        EXPECT_EQ(read(folder / "a.pdf"), "whole content");
        struct stat info {};
        ASSERT_EQ(::stat((folder / "a.pdf").c_str(), &info), 0);
        // The published file has to follow the umask: 0666 without the bits of 027 is 0640.
        EXPECT_EQ(info.st_mode & 0777, 0640U);

        // A second file under the same name, or under a dangling link's name, is refused; nothing is left.
        std::filesystem::create_symlink(folder / "nowhere", folder / "link.pdf");
        // A dangling link counts as missing when asked with exists(), which follows it. Publishing
        // must still refuse its name, so a plain existence check beforehand would not be enough.
        for (const auto* name : {"a.pdf", "link.pdf"}) {
            auto second = UnnamedFile::write(folder, "other", messages, kind);
            ASSERT_TRUE(second);
            auto published = second->publish(name);
            ASSERT_FALSE(published) << name;
            EXPECT_EQ(published.error(), "not created");
        }
        EXPECT_EQ(read(folder / "a.pdf"), "whole content");
        // Had publishing followed the link, the content would have appeared at the link's target.
        EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
        { auto dropped = UnnamedFile::write(folder, "dropped", messages, kind); }
        // The refused files went out of scope in the loop and the dropped one in its block. The
        // list shows that neither kind leaves a hidden name behind when it is destroyed
        // unpublished.
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.pdf", "link.pdf"}));
    }
}

TEST_F(Folder, FailuresOfTheFolderAndOfTheWrite) {
    // The folder is not created on demand; its absence is reported with the creation message.
    auto missing = UnnamedFile::write(folder / "missing", "x", messages);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "not created");

    auto file = UnnamedFile::write(folder, "x", messages);
    ASSERT_TRUE(file);
    // A name must be one plain path component. Empty text, the two dot names and anything with a
    // slash are refused, and the same file object is tried with all four.
    for (const auto* name : {"", ".", "..", "sub/a.pdf"}) {
        EXPECT_FALSE(file->publish(name)) << name;
    }

    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit drops, so an unprivileged process can raise it again. With SIGXFSZ
    // ignored, a write past the limit fails with an error instead of ending the process.
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Of these 16 bytes only 4 fit. Both writes run before the limit is restored and are checked
    // after it, because a failed ASSERT returns at once and would leave the limit on for later
    // tests.
    auto anonymous = UnnamedFile::write(folder, "longer than four", messages);
    auto hidden = UnnamedFile::write(folder, "longer than four", messages, UnnamedFile::Kind::hidden_name);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error(), "not written");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), "not written");
    // `file` from above is still alive and unpublished, so it too must be without a name here.
    EXPECT_TRUE(names_in(folder).empty());
}

TEST(Base64, DecodesOnlyStrictStandardText) {
    // Each byte string has exactly one accepted spelling. In "Zg==" the g is 32, binary 100000,
    // whose low four bits are unused and zero; the h in "Zh==" is 33 and sets one of them, so it
    // is refused.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zh==", std::nullopt},  // unused bits set
        {"Zm9=", std::nullopt},  // unused bits set
        {"Zg=", std::nullopt},   // not a multiple of four
        {"Z===", std::nullopt},  // three padding letters
        {"Zg==Zg==", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm 9", std::nullopt},
        {"-_-_", std::nullopt},  // the URL alphabet
        {"====", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(decode_base64(text), expected) << text;
    }
    // `png` holds zero bytes and bytes above 0x7f, so this also covers data that is not text.
    EXPECT_EQ(decode_base64(base64(png)), png);
}

// Lets a test act while a report download sits between writing its file and naming it. The broker
// needs the session again before the name is given, so holding the session lock stops it there.
class ReportWrites : public test::BrokerFixture {
protected:
    static constexpr std::string_view id = "A-b_9";
    std::string artifact = "/files/A-b_9/report.pdf";
    std::string pdf = "%PDF-1.4\n% a report written while the session is held elsewhere\n%%EOF\n";

    void SetUp() override {
        BrokerFixture::SetUp();
        Execution e;
        e.id = std::string(id);
        e.status = "completed";
        e.artifact = artifact;
        // The completed execution is put straight into the session, so no snapshot has to be
        // fetched first. The lock is a temporary and is released at the end of the statement.
        broker->session.lock()->executions = {e};
    }

    // Starts the download with its reply held back, then lets the reply go while this test holds the session
    // lock, and waits until the whole report is in the folder, still unnamed. `while_held` runs under the lock.
    std::future<Answer> download_while_held(const std::function<void(Session&)>& while_held) {
        service.fault({{"path", "/native" + artifact}, {"body", pdf}, {"holdHead", "report"}});
        // The callback may run after this function has returned, so it shares ownership of the
        // promise.
        auto result = std::make_shared<std::promise<Answer>>();
        auto answer = result->get_future();
        dispatcher->dispatch("download_report", to_text(Json{{"id", id}}),
                             [result](const Answer& a) { result->set_value(a); });
        // The lock is taken only once the request is at the service. By then the download has read
        // what it needs from the session to send it; locking earlier could stop it before the
        // request.
        EXPECT_TRUE(service.wait_for_requests("/native" + artifact));
        auto held = broker->session.lock();
        service.open_gate("report");
        EXPECT_TRUE(wait_for_unnamed_file(folder / "Downloads", pdf.size()));
        while_held(*held);
        // The future is handed over before `held` is destroyed, which releases the lock. Waiting
        // for the answer in here would hang, because the download needs that lock to finish.
        return answer;
    }
};

TEST_F(ReportWrites, TheReportIsWrittenWhileAnotherHolderHasTheSessionAndNamedAfter) {
    // The whole report reaches the folder while the session stays locked here; it has no name yet.
    auto answer = download_while_held([&](Session&) { EXPECT_TRUE(names_in(folder / "Downloads").empty()); }).get();
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "\"Lumetra-A-b_9.pdf\"");
    EXPECT_EQ(names_in(folder / "Downloads"), std::vector<std::string>{"Lumetra-A-b_9.pdf"});
    EXPECT_EQ(read(folder / "Downloads" / "Lumetra-A-b_9.pdf"), pdf);
}

TEST_F(ReportWrites, ASessionChangeWhileTheReportIsWrittenNamesNothing) {
    // Raising the generation stands for a session change. The download must notice it after the
    // write and drop the finished file instead of naming it.
    auto answer = download_while_held([](Session& session) { session.generation += 1; }).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), connection_changed);
    EXPECT_TRUE(names_in(folder / "Downloads").empty());
}

class ImageSaves : public test::BrokerFixture {
protected:
    Answer save(std::string_view name, std::string_view text) {
        return run("save_image", to_text(Json{{"name", name}, {"base64", text}}));
    }
    // The number is text, so that tests can also build names with numbers that are refused.
    std::string name(std::string_view number = "1") const {
        return std::string(run_id) + "-" + std::string(number) + ".png";
    }
};

TEST_F(ImageSaves, SavesANewPngOnceUnderItsName) {
    auto answer = save(name("2"), base64(png));
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, Json(name("2")).dump());
    EXPECT_EQ(read(folder / "Downloads" / name("2")), png);

    // The added bytes come after the header, so this is still accepted as a PNG and only the
    // existing name can refuse it.
    const std::string other = png + "changed";
    answer = save(name("2"), base64(other));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), image_exists);
    EXPECT_EQ(read(folder / "Downloads" / name("2")), png);  // the first save is untouched
    EXPECT_EQ(names_in(folder / "Downloads"), std::vector<std::string>{name("2")});
    // Signed out, the image the page already holds can still be saved.
    change_session(std::nullopt);
    EXPECT_TRUE(save(name("3"), base64(png)));
}

TEST_F(ImageSaves, RefusalsSaveNothing) {
    const std::string bad_name = invalid_argument("save_image", "name");
    const std::string bad_bytes = invalid_argument("save_image", "base64");
    const std::string upper = "5D0C2A4E-8B1F-4C3D-9E7A-0123456789AB-1.png";
    // Each row breaks one thing in an otherwise good request, so the message shows which check
    // caught it. The numbers 0 and 4 fall just outside 1 to 3. Twelve bytes of `png` end before
    // "IHDR", and empty text is valid base64 for no bytes, so both fail as images and not as
    // base64.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{name("0"), base64(png)}, bad_name},
        {{name("4"), base64(png)}, bad_name},
        {{upper, base64(png)}, bad_name},
        {{std::string(run_id) + "-1.PNG", base64(png)}, bad_name},
        {{std::string(run_id) + "-1.png.png", base64(png)}, bad_name},
        {{"../" + name(), base64(png)}, bad_name},
        {{std::string(run_id) + "_1.png", base64(png)}, bad_name},
        {{"Lumetra-A-b_9.pdf", base64(png)}, bad_name},
        {{name(), base64(png) + "\n"}, bad_bytes},
        {{name(), "data:image/png;base64," + base64(png)}, bad_bytes},
        {{name(), base64(png).substr(1)}, bad_bytes},
        {{name(), std::string(image_base64_limit + 4, 'A')}, bad_bytes},
        {{name(), base64("\xff\xd8\xff\xe0 a JPEG, not a PNG")}, std::string(image_not_png)},
        {{name(), base64(png.substr(0, 12))}, std::string(image_not_png)},
        {{name(), ""}, std::string(image_not_png)},
    };
    for (const auto& [args, message] : cases) {
        auto answer = save(args.first, args.second);
        ASSERT_FALSE(answer) << args.first;
        EXPECT_EQ(answer.error(), message) << args.first << " " << args.second.substr(0, 40);
    }
    // The arguments are good this time, so only the missing folder setting can cause the refusal.
    app.downloads_dir.reset();
    auto answer = save(name(), base64(png));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), downloads_unavailable);
    EXPECT_TRUE(names_in(folder / "Downloads").empty());
}

TEST_F(ImageSaves, AFailedWriteLeavesNoFile) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // `png` is 33 bytes long, so the write stops after 8. The limit is restored before the first
    // ASSERT, which could otherwise leave it on for later tests.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto answer = save(name(), base64(png));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), image_not_saved);
    EXPECT_TRUE(names_in(folder / "Downloads").empty());
}

class ExternalLinks : public test::BrokerFixture {
protected:
    Answer open(std::string_view url) { return run("open_external_link", to_text(Json{{"url", url}})); }
};

TEST_F(ExternalLinks, OnlyAbsoluteWebAddressesReachTheBrowser) {
    // The browser gets the parsed address, not the text as typed: scheme and host in lower case,
    // an empty path as "/", a space as %20.
    const std::pair<std::string_view, std::string_view> accepted[] = {
        {"https://example.com/a/b?c=d#e", "https://example.com/a/b?c=d#e"},
        {"HTTP://Example.COM", "http://example.com/"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https://127.0.0.1:8443/x", "https://127.0.0.1:8443/x"},
    };
    for (const auto& [given, sent] : accepted) {
        auto answer = open(given);
        ASSERT_TRUE(answer) << given << ": " << message_of(answer);
        EXPECT_EQ(answer->json, "null");
        ASSERT_FALSE(app.browsed.empty());
        EXPECT_EQ(app.browsed.back(), sent);
    }
    // Emptied so that the check after the loop proves that no refused address got through.
    app.browsed.clear();
    const std::string refused = invalid_argument("open_external_link", "url");
    for (std::string_view given : {"", "javascript:alert(1)", "file:///etc/passwd", "mailto:quill@example.com",
                                   "data:text/html,hi", "ftp://example.com/", "/relative/path", "example.com/page",
                                   "//example.com/page", "http://", "lumetra://app/index.html", "about:blank"}) {
        auto answer = open(given);
        ASSERT_FALSE(answer) << given;
        EXPECT_EQ(answer.error(), refused) << given;
    }
    EXPECT_TRUE(app.browsed.empty());
    // An array is refused with the same message, even though the address inside it would be
    // accepted.
    auto wrong_type = run("open_external_link", R"({"url":["https://example.com/"]})");
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error(), refused);

    // The address passes the check, so the error can come only from the launch.
    app.browser_fails = true;
    auto answer = open("https://example.com/");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not open your browser.");
}

}  // namespace
}  // namespace lumetra
