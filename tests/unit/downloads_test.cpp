// Saving into Downloads without a partial file ever under the final name, the image save and the links that
// leave for the system browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "broker/arguments.h"
#include "broker/downloads.h"
#include "broker/replies.h"
#include "support/broker_locks.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// The first text is what a refused name or an unusable folder reports and the second what a
// cut-off write reports, so a test can tell from the error at which step a save failed.
constexpr SaveMessages messages{"not created", "not written"};
// Lower-case hex in the 8-4-4-4-12 grouping. The save accepts names built on it, while
// RefusalsSaveNothing checks that the same id in capitals is refused.
constexpr std::string_view run_id = "5d0c2a4e-8b1f-4c3d-9e7a-0123456789ab";

// Reads in binary mode so that contents compare byte for byte. A file that cannot be opened yields
// an empty string, so a missing file shows up as a failed comparison and not as an exception.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Hidden names are listed too, so a part file left behind makes a comparison fail. Directory order
// is unspecified, hence the sort: expected lists have to be written in sorted order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// The size of a file this process holds open in `folder` without a name there, once one of `size` bytes is
// open; fails when none appears in time.
::testing::AssertionResult wait_for_unnamed_file(const std::filesystem::path& folder, std::uintmax_t size) {
    // The slash keeps a sibling folder whose name merely begins with the same letters from
    // matching.
    const std::string prefix = folder.string() + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // Each entry here is a link to something the process holds open. For a file without a
        // directory entry Linux reports the path followed by " (deleted)", which is how an unnamed
        // file can be found at all.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            // Another thread may close a descriptor between the listing and this call; the error
            // then only skips that entry.
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            struct stat info {};
            // The stat goes through the descriptor's link and so reaches the open file although
            // its path no longer exists. Comparing the exact size means that a file still being
            // written does not count yet.
            if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)") &&
                ::stat(entry.path().c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) == size) {
                return ::testing::AssertionSuccess();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll, not a synchronisation
    }
    return ::testing::AssertionFailure() << "no unnamed file of " << size << " bytes open in " << folder;
}

// Encodes with padding, as the strict decoder expects. Three bytes become four letters of six bits
// each: "foo" is 0x666f6f, which splits into 25, 38, 61 and 47 and gives "Zm9v".
std::string base64(std::string_view bytes) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first because char may be signed: a byte such as 0x89
        // would otherwise be sign-extended and spoil the bits of its neighbours.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) {
            out += letters[(n >> shift) & 63];
        }
    }
    // One byte left gives two letters and two padding signs: "f" becomes 25 and 32, so "Zg==". The
    // four unused bits of the second letter stay zero, without which the decoder refuses the text.
    if (bytes.size() - i == 1) {
        const auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += std::string{letters[(n >> 18) & 63], letters[(n >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // Two bytes left give three letters and one padding sign: "fo" becomes 25, 38 and 60, so
        // "Zm8=", with the two unused bits zero.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += std::string{letters[(n >> 18) & 63], letters[(n >> 12) & 63], letters[(n >> 6) & 63], '='};
    }
    return out;
}

// The smallest shape the save checks: signature, then the image header chunk.
const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29) + "rest";

// Gives each test an empty folder of its own, made in SetUp and removed with all its contents in
// TearDown.
class Folder : public ::testing::Test {
protected:
    std::filesystem::path folder;
    void SetUp() override {
        // The process id keeps test processes running at once apart, and the test's name keeps
        // tests within one process apart.
        folder =
            std::filesystem::temp_directory_path() / ("lumetra-unnamed-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was killed may have left a folder of this very
        // name.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

constexpr UnnamedFile::Kind kinds[] = {UnnamedFile::Kind::anonymous, UnnamedFile::Kind::hidden_name};
constexpr UnnamedFile::Naming namings[] = {UnnamedFile::Naming::link, UnnamedFile::Naming::rename,
                                           UnnamedFile::Naming::copy};

std::string trace(UnnamedFile::Kind kind, UnnamedFile::Naming naming = UnnamedFile::Naming::link) {
    // Indexed by the numeric value of the enumerator, so the order here must follow the
    // declaration of Naming and a new way of naming needs an entry.
    constexpr const char* naming_names[] = {"link", "rename", "copy"};
    return std::string(kind == UnnamedFile::Kind::anonymous ? "anonymous" : "hidden name") + ", named from " +
           naming_names[static_cast<int>(naming)];
}

TEST_F(Folder, AnUnnamedFileIsSeenOnlyOnceNamedAndNeverReplacesAName) {
    for (const auto kind : kinds) {
        for (const auto naming : namings) {
            SCOPED_TRACE(trace(kind, naming));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            // With this mask the usual creation mode 0666 becomes 0640, the mode expected below.
            // The mask belongs to the whole process, so it is put back at once; publish then runs
            // under the old one and must keep the mode fixed by the write.
            const mode_t old_mask = ::umask(027);
            auto file = UnnamedFile::write(folder, "whole content", messages, kind);
            ::umask(old_mask);
            ASSERT_TRUE(file) << file.error().text;
            // The other kind has a directory entry of its own while it is unpublished, so this
            // holds for the anonymous kind alone.
            if (kind == UnnamedFile::Kind::anonymous) {
                EXPECT_TRUE(names_in(folder).empty());  // written in full and still without a name
            }
            ASSERT_TRUE(file->publish("a.pdf", naming));
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.pdf"});
            EXPECT_EQ(read(folder / "a.pdf"), "whole content");
            struct stat info {};
            ASSERT_EQ(::stat((folder / "a.pdf").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0640U);

            // A second file under the same name, or under a dangling link's name, is refused; nothing is left.
            std::filesystem::create_symlink(folder / "nowhere", folder / "link.pdf");
            for (const auto* name : {"a.pdf", "link.pdf"}) {
                // Each refused file is destroyed at the end of its round, so its hidden name, if
                // it had one, must be gone by the listing further down.
                auto second = UnnamedFile::write(folder, "other", messages, kind);
                ASSERT_TRUE(second);
                auto published = second->publish(name, naming);
                ASSERT_FALSE(published) << name;
                EXPECT_EQ(published.error().text, "not created");
            }
            EXPECT_EQ(read(folder / "a.pdf"), "whole content");
            // The link's target must not have come into being: publishing may not follow the link
            // and create the file it points to.
            EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
            { auto dropped = UnnamedFile::write(folder, "dropped", messages, kind); }
            EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.pdf", "link.pdf"}));
        }
    }
}

// Sets the file-size limit for its lifetime, so that a write past `bytes` fails part-way as on a full disk.
class FileSizeLimit {
public:
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // an error instead. The limit covers every file the process writes, so an instance should live
    // only around the call under test. The signal stays ignored afterwards.
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Starts from the old values so that only the soft limit changes. The hard limit stays as
        // it was, which lets the destructor raise the soft one again without privileges.
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    // A copy would put the old limit back a second time, possibly while another instance still
    // needs its own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
};

TEST_F(Folder, ACopyThatFailsPartWayLeavesNothingUnderTheName) {
    for (const auto kind : kinds) {
        SCOPED_TRACE(trace(kind));
        // Written before any limit applies, so all 16 bytes are there and only the copying done by
        // publish can fail.
        auto file = UnnamedFile::write(folder, "longer than four", messages, kind);
        ASSERT_TRUE(file);
        // The lambda ends the limit before the result is checked. Of the 16 bytes only 4 fit, so
        // the copy breaks off after the target file has been started.
        const auto published = [&] {
            FileSizeLimit limit(4);
            return file->publish("a.pdf", UnnamedFile::Naming::copy);
        }();
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().text, "not written");
        EXPECT_FALSE(std::filesystem::exists(folder / "a.pdf"));
        ASSERT_TRUE(file->publish("a.pdf", UnnamedFile::Naming::copy));  // the file is still whole
        EXPECT_EQ(read(folder / "a.pdf"), "longer than four");
        // The published file object is still in scope, so an empty folder here means that a
        // successful copy also did away with the hidden name.
        std::filesystem::remove(folder / "a.pdf");
        EXPECT_TRUE(names_in(folder).empty());
    }
}

// A part file's name with the given digits, and a time the given number of hours ago.
std::string part_name(std::string_view digits) {
    return ".lumetra-save-" + std::string(digits) + ".part";
}

// Sets the times of a link itself and not of its target. A failed assertion leaves only this
// helper, not its caller, and works here because the function returns nothing.
void age(const std::filesystem::path& path, int hours) {
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(hours);
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only this application's own part files older than a day go: a save may still be writing a younger one.
void expect_stale_parts_removed(const std::filesystem::path& folder, UnnamedFile::Kind kind) {
    // Sixteen lower-case hex digits, the form that a part file's name must have to be removed.
    const std::string digits = "0123456789abcdef";
    // Each name is paired with whether the save should remove it. The kept ones each miss a single
    // condition: too young, capitals, 15 digits, 17 digits, no leading dot, something after
    // ".part", or a finished report.
    const std::pair<std::string, bool> files[] = {
        {part_name(digits), true},
        {part_name("fedcba9876543210"), false},  // 23 hours old
        {part_name("ABCDEF0123456789"), false},
        {part_name(digits.substr(1)), false},
        {part_name(digits + "0"), false},
        {"lumetra-save-" + digits + ".part", false},
        {part_name(digits) + ".pdf", false},
        {"Lumetra-A-b_9.pdf", false},
    };
    for (const auto& [name, _] : files) {
        std::ofstream(folder / name) << "left behind";
        // All but one are 25 hours old, so age cannot be what spares them; the exception has a
        // proper name and is spared by its 23 hours alone.
        age(folder / name, name == part_name("fedcba9876543210") ? 23 : 25);
    }
    // Nor a folder or a link (where the file system has links) that has the name.
    std::vector<std::string> kept = {part_name("00000000000000aa")};
    std::filesystem::create_directory(folder / kept.back());
    age(folder / kept.back(), 25);
    std::error_code no_links;
    // The target exists in the same folder, so the link is not dangling. Taking an error code
    // keeps a file system without links from ending the test with an exception; the case is then
    // left out.
    std::filesystem::create_symlink("Lumetra-A-b_9.pdf", folder / part_name("00000000000000bb"), no_links);
    if (!no_links) {
        kept.push_back(part_name("00000000000000bb"));
        age(folder / kept.back(), 25);
    }

    // Writing is what triggers the removal. The new file is a temporary that is never published
    // and is gone by the end of the statement, so it adds nothing to the listing.
    ASSERT_TRUE(UnnamedFile::write(folder, "new", messages, kind));
    for (const auto& [name, removed] : files) {
        if (!removed) {
            kept.push_back(name);
        }
    }
    std::ranges::sort(kept);
    // Comparing the whole listing catches both a stale file that stayed and a foreign one that was
    // removed.
    EXPECT_EQ(names_in(folder), kept);
}

TEST_F(Folder, ASaveRemovesThePartFilesThatSavesCutShortLeftADayAgo) {
    for (const auto kind : kinds) {
        SCOPED_TRACE(trace(kind));
        // The files kept in the round before would otherwise still be there and collide with the
        // new ones.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        expect_stale_parts_removed(folder, kind);
    }
}

TEST_F(Folder, FailuresOfTheFolderAndOfTheWrite) {
    // The save does not create a missing folder; it reports the same text as for a name that is
    // taken.
    auto missing = UnnamedFile::write(folder / "missing", "x", messages);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "not created");

    auto file = UnnamedFile::write(folder, "x", messages);
    ASSERT_TRUE(file);
    // A name has to be a single path component: empty, the folder itself, its parent and anything
    // with a slash are refused, so publishing cannot leave the folder.
    for (const auto* name : {"", ".", "..", "sub/a.pdf"}) {
        EXPECT_FALSE(file->publish(name)) << name;
    }

    // A file-size limit makes the write fail part-way, as a full disk would.
    std::optional<FileSizeLimit> limit(std::in_place, 4);
    auto anonymous = UnnamedFile::write(folder, "longer than four", messages);
    auto hidden = UnnamedFile::write(folder, "longer than four", messages, UnnamedFile::Kind::hidden_name);
    limit.reset();
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().text, "not written");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().text, "not written");
    EXPECT_TRUE(names_in(folder).empty());
}

TEST(Base64, DecodesOnlyStrictStandardText) {
    // An empty optional stands for refused text, which keeps it apart from the empty string that
    // "" properly decodes to. In "Zh==" the h is 33, or 100001 in binary, and its last four bits
    // belong to no byte, so they must be zero.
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
    // The image holds zero bytes and bytes above 127, so the round trip also covers text handling
    // that would stop at a zero or mix up signs.
    EXPECT_EQ(decode_base64(base64(png)), png);
}

// A FAT file system of its own, in an image mounted through FUSE: like a USB stick it has no hard links, no
// anonymous files and no rename that refuses to replace, so every save there takes the last way of naming.
class FatMount {
public:
    // Mounts a new image at `folder`/mount; `unavailable` then says why it could not be, if so.
    explicit FatMount(const std::filesystem::path& folder) : path(folder / "mount") {
        // The image and the log lie beside the mount point and not in it, so listings of the
        // mounted folder show saved files only.
        const std::filesystem::path image = folder / "fat.img";
        const std::filesystem::path log = folder / "mount.log";
        std::filesystem::create_directories(path);
        // The constructor does not fail the test: it puts the reason into `unavailable`, and the
        // test using the mount must look there first and skip itself.
        if (!installed("mkfs.vfat") || !installed("fusefat")) {
            unavailable = "mkfs.vfat (dosfstools) and fusefat are not installed; scripts/setup installs them";
        } else if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            unavailable = "this machine gives no access to /dev/fuse";
        } else if (::geteuid() != 0 && !installed("fusermount")) {
            unavailable = "FUSE mounts need root or fusermount, and fusermount is not installed";
        } else if (shell("mkfs.vfat -C '" + image.string() + "' 16384 >'" + log.string() + "' 2>&1") != 0 ||
                   shell("fusefat -o rw+ '" + image.string() + "' '" + path.string() + "' >>'" + log.string() +
                         "' 2>&1") != 0) {
            // Both commands write to the same log, the second appending, so the reason shown
            // includes the output of whichever failed.
            std::ifstream in(log);
            unavailable =
                "the FAT image could not be made or mounted: " + std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            mounted_ = true;
        }
    }
    ~FatMount() {
        // The direct call needs privileges, so a user's mount is released through fusermount
        // instead. Without flags the unmount fails while a file on the mount is open, so saved
        // files must be closed before this runs.
        if (mounted_ && ::umount2(path.c_str(), 0) != 0) {
            shell("fusermount -u '" + path.string() + "'");
        }
    }
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    std::filesystem::path path;
    std::string unavailable;

private:
    // Gives the wait status from std::system, so only a comparison with 0 is meaningful: the
    // command ran and succeeded.
    static int shell(const std::string& command) { return std::system(command.c_str()); }
    // mkfs.vfat lives in sbin, which a user's PATH may lack.
    static bool installed(const std::string& tool) {
        return shell("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool + " >/dev/null 2>&1") == 0;
    }
    bool mounted_ = false;
};

class FatFolder : public Folder {
protected:
    // Optional because the mount needs the folder, which exists only once the base class's SetUp
    // has run.
    std::optional<FatMount> fat;

    void SetUp() override {
        Folder::SetUp();
        fat.emplace(folder);
        if (!fat->unavailable.empty()) {
            // Leaves SetUp and keeps the test body from running; TearDown still runs and clears
            // up.
            GTEST_SKIP() << fat->unavailable;
        }
        // The mount is the file system the tests are about: it refuses hard links as FAT does.
        std::ofstream(fat->path / "probe") << "x";
        // Were hard links to work here, the tests below could pass by linking and would say
        // nothing about the last way of naming.
        ASSERT_NE(::link((fat->path / "probe").c_str(), (fat->path / "probe-link").c_str()), 0);
        ASSERT_EQ(errno, EPERM);
        std::filesystem::remove(fat->path / "probe");
    }
    void TearDown() override {
        // The unmount has to come first: removing the folder would otherwise reach into the
        // mounted file system and then fail on the busy mount point.
        fat.reset();
        Folder::TearDown();
    }
};

TEST_F(FatFolder, OnAFileSystemWithoutHardLinksASaveIsNamedAndNeverReplacesAName) {
    const auto& stick = fat->path;
    for (const auto kind : kinds) {
        SCOPED_TRACE(trace(kind));
        auto file = UnnamedFile::write(stick, "whole content", messages, kind);
        ASSERT_TRUE(file) << file.error().text;
        // No way of naming is given, so publish has to find by itself one that this file system
        // supports.
        ASSERT_TRUE(file->publish("a.pdf"));
        EXPECT_EQ(names_in(stick), std::vector<std::string>{"a.pdf"});
        EXPECT_EQ(read(stick / "a.pdf"), "whole content");

        {
            // The inner block destroys this file before the folder is listed again. It is first
            // refused under a taken name and then used for a second attempt, so a refusal must
            // leave it usable.
            auto second = UnnamedFile::write(stick, "other", messages, kind);
            ASSERT_TRUE(second);
            auto published = second->publish("a.pdf");
            ASSERT_FALSE(published);
            EXPECT_EQ(published.error().text, "not created");
            EXPECT_EQ(read(stick / "a.pdf"), "whole content");

            // A copy that fails part-way leaves nothing under the name, nor the dropped file anything at all.
            const auto cut_short = [&] {
                FileSizeLimit limit(4);
                return second->publish("b.pdf");
            }();
            ASSERT_FALSE(cut_short);
            EXPECT_EQ(cut_short.error().text, "not written");
        }
        EXPECT_EQ(names_in(stick), std::vector<std::string>{"a.pdf"});
        std::filesystem::remove(stick / "a.pdf");
    }
    // Asks for an anonymous file where there are none, so the removal of stale parts is checked on
    // the fallback path too. The link case drops out if the mount refuses links.
    expect_stale_parts_removed(stick, UnnamedFile::Kind::anonymous);
}

class ReportWrites : public test::BrokerFixture {
protected:
    static constexpr std::string_view id = "A-b_9";
    std::string artifact = "/files/A-b_9/report.pdf";
    std::string pdf = "%PDF-1.4\n% a report written while the session is held elsewhere\n%%EOF\n";

    // The download needs a completed execution with an artifact in the session. The lock taken for
    // this lasts only until the end of the statement.
    void SetUp() override {
        BrokerFixture::SetUp();
        Execution e;
        e.id = std::string(id);
        e.status = "completed";
        e.artifact = artifact;
        test::session_state(*broker).lock()->executions = {e};
    }

    // Starts the download with its reply held back, then lets the reply go while this test holds the session
    // lock, and waits until the whole report is in the folder, still unnamed. `while_held` runs under the lock.
    std::future<Answer> download_while_held(const std::function<void(Session&)>& while_held) {
        service.fault({{"path", "/native" + artifact}, {"body", pdf}, {"holdHead", "report"}});
        // A promise cannot be copied, so the callback shares it through a pointer. That also keeps
        // it alive when the answer arrives after this function has returned.
        auto result = std::make_shared<std::promise<Answer>>();
        auto answer = result->get_future();
        dispatcher->dispatch("download_report", to_text(Json{{"id", id}}),
                             [result](const Answer& a) { result->set_value(a); });
        // Waiting for the request before taking the lock matters: with the lock taken earlier, the
        // download could get stuck on the session before it asked for the report.
        EXPECT_TRUE(service.wait_for_requests("/native" + artifact));
        // Held until this function returns. The caller may wait for the answer only after that,
        // since naming the file needs the session and waiting under the lock would never end.
        auto held = test::session_state(*broker).lock();
        service.open_gate("report");
        // The file reaching its full size while the lock is held shows that writing does not need
        // the session. EXPECT is used because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(wait_for_unnamed_file(folder / "Downloads", pdf.size()));
        while_held(*held);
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
    // The generation changes after the whole content is written but before it has a name, so the
    // check must come at naming time, and the finished file is dropped.
    auto answer = download_while_held([](Session& session) { session.generation += 1; }).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, connection_changed);
    EXPECT_TRUE(names_in(folder / "Downloads").empty());
}

class ImageSaves : public test::BrokerFixture {
protected:
    Answer save(std::string_view name, std::string_view text) {
        return run("save_image", to_text(Json{{"name", name}, {"base64", text}}));
    }
    // With "2" this gives the run id followed by "-2.png". Other tests here save under the numbers
    // 1 to 3; 0 and 4 are refused as just outside.
    std::string name(std::string_view number = "1") const {
        return std::string(run_id) + "-" + std::string(number) + ".png";
    }
};

TEST_F(ImageSaves, SavesANewPngOnceUnderItsName) {
    auto answer = save(name("2"), base64(png));
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, Json(name("2")).dump());
    EXPECT_EQ(read(folder / "Downloads" / name("2")), png);

    // Still begins with a valid signature and header, so nothing but the taken name can cause the
    // refusal.
    const std::string other = png + "changed";
    answer = save(name("2"), base64(other));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, image_exists);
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
    // Pairs the arguments with the expected message. Bad text is an argument error, while text
    // that decodes properly but is no PNG has its own message; the empty string belongs to the
    // second group. The 12-byte case holds the 8-byte signature and only part of the header chunk,
    // so the signature alone is not enough.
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
        EXPECT_EQ(answer.error().text, message) << args.first << " " << args.second.substr(0, 40);
    }
    // Only the setting is cleared; the folder stays on disk, so the listing below covers this
    // refusal and all those before it.
    app.downloads_dir.reset();
    auto answer = save(name(), base64(png));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, downloads_unavailable);
    EXPECT_TRUE(names_in(folder / "Downloads").empty());
}

// Only a report or image the application saves under its own names, present as a file of its own, is opened or
// shown; signed out too, as the save itself.
TEST_F(ImageSaves, OnlyAFileSavedUnderItsOwnNameIsOpenedOrShown) {
    ASSERT_TRUE(save(name(), base64(png)));
    std::ofstream(folder / "Downloads" / "Lumetra-A-b_9.pdf") << "%PDF-1.4";
    // The name is valid and the target is a properly saved image, so being a link is the only
    // ground for refusing it.
    std::filesystem::create_symlink(folder / "Downloads" / name(), folder / "Downloads" / name("2"));
    change_session(std::nullopt);
    const auto show = [&](const std::string& file, const std::string& how) {
        return run("show_saved_file", to_text(Json{{"name", file}, {"how", how}}));
    };
    const std::string bad_name = invalid_argument("show_saved_file", "name");
    const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
        {{"../" + name(), "open"}, bad_name},
        {{"Lumetra-../x.pdf", "open"}, bad_name},
        {{".bashrc", "folder"}, bad_name},
        {{"Lumetra-.pdf", "open"}, bad_name},
        {{name(), "run"}, invalid_argument("show_saved_file", "how")},
        {{name("3"), "open"}, std::string(saved_file_gone)},
        {{name("2"), "open"}, std::string(saved_file_gone)},  // a link in its place
    };
    for (const auto& [args, message] : refused) {
        const auto answer = show(args.first, args.second);
        ASSERT_FALSE(answer) << args.first;
        EXPECT_EQ(answer.error().text, message) << args.first;
    }
    // Checked before the accepted calls, so no refused request can have reached the system.
    EXPECT_TRUE(app.shown.empty());
    ASSERT_TRUE(show(name(), "open"));
    ASSERT_TRUE(show("Lumetra-A-b_9.pdf", "folder"));
    ASSERT_EQ(app.shown.size(), 2U);
    EXPECT_EQ(app.shown[0].first, folder / "Downloads" / name());
    EXPECT_EQ(app.shown[0].second, Application::FileView::open);
    EXPECT_EQ(app.shown[1].first, folder / "Downloads" / "Lumetra-A-b_9.pdf");
    EXPECT_EQ(app.shown[1].second, Application::FileView::in_folder);
}

TEST_F(ImageSaves, AFailedWriteLeavesNoFile) {
    // The limit of 8 bytes is below the image's 33, so the write starts and breaks off. It ends
    // with the lambda, before the assertions run.
    const auto answer = [&] {
        FileSizeLimit limit(8);
        return save(name(), base64(png));
    }();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, image_not_saved);
    EXPECT_TRUE(names_in(folder / "Downloads").empty());
}

TEST_F(ImageSaves, SavesOnAUsbStick) {
    // A local of the test body, so it is unmounted before the fixture clears away the folder it
    // lies in.
    FatMount fat(folder);
    if (!fat.unavailable.empty()) {
        GTEST_SKIP() << fat.unavailable;
    }
    app.downloads_dir = fat.path;
    auto answer = save(name(), base64(png));
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(read(fat.path / name()), png);
    answer = save(name(), base64(png + "changed"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, image_exists);
    EXPECT_EQ(read(fat.path / name()), png);
    EXPECT_EQ(names_in(fat.path), std::vector<std::string>{name()});
}

class ExternalLinks : public test::BrokerFixture {
protected:
    Answer open(std::string_view url) { return run("open_external_link", to_text(Json{{"url", url}})); }
};

TEST_F(ExternalLinks, OnlyAbsoluteWebAddressesReachTheBrowser) {
    // The browser receives the parsed address and not the given text: scheme and host in lower
    // case, a "/" for an empty path and a space as %20.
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
        // Stops the test here, since calling back() on an empty vector is undefined.
        ASSERT_FALSE(app.browsed.empty());
        EXPECT_EQ(app.browsed.back(), sent);
    }
    // Emptied so that the check after the refusals counts only what they might have sent.
    app.browsed.clear();
    const std::string refused = invalid_argument("open_external_link", "url");
    for (std::string_view given : {"", "javascript:alert(1)", "file:///etc/passwd", "mailto:quill@example.com",
                                   "data:text/html,hi", "ftp://example.com/", "/relative/path", "example.com/page",
                                   "//example.com/page", "http://", "lumetra://app/index.html", "about:blank"}) {
        auto answer = open(given);
        ASSERT_FALSE(answer) << given;
        EXPECT_EQ(answer.error().text, refused) << given;
    }
    EXPECT_TRUE(app.browsed.empty());
    // A list holding a valid address is refused like a bad one: the argument must itself be a
    // string.
    auto wrong_type = run("open_external_link", R"({"url":["https://example.com/"]})");
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().text, refused);

    // The address is one that passes the checks, so the error comes from the browser failing to
    // start and is reported instead of a success.
    app.browser_fails = true;
    auto answer = open("https://example.com/");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "Could not open your browser.");
}

}  // namespace
}  // namespace lumetra
