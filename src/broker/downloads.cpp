#include "broker/downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>  // renameat2
#include <utility>

#include "broker/application.h"
#include "broker/arguments.h"
#include "broker/replies.h"
#include "broker/snapshot.h"

namespace lumetra {

namespace {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            // A signal came before any byte was written, so the same data is tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take less than it was given, so the rest goes round again.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Copies the whole of `from`, read from its start whatever its offset, to `to`.
bool copy_all(int from, int to) {
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(from, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count == 0;
        }
        if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            return false;
        }
        offset += count;
    }
}

// The hidden name of a file being saved: the prefix, 16 random hexadecimal digits, the suffix.
constexpr std::string_view part_prefix = ".lumetra-save-";
constexpr std::string_view part_suffix = ".part";
constexpr std::size_t part_digits = 16;
constexpr std::string_view hex_digits = "0123456789abcdef";
// No save takes this long, so a part file this old was left by one that never ended.
constexpr std::chrono::seconds stale_part_age = std::chrono::hours(24);

std::string hidden_name() {
    std::array<unsigned char, part_digits / 2> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return {};
    }
    std::string name(part_prefix);
    for (const unsigned char b : bytes) {
        name += hex_digits[b >> 4];
        name += hex_digits[b & 0xf];
    }
    return name + std::string(part_suffix);
}

bool part_file_name(std::string_view name) {
    if (name.size() != part_prefix.size() + part_digits + part_suffix.size() || !name.starts_with(part_prefix) ||
        !name.ends_with(part_suffix)) {
        return false;
    }
    const std::string_view digits = name.substr(part_prefix.size(), part_digits);
    return digits.find_first_not_of(hex_digits) == std::string_view::npos;
}

// A crash between writing and naming leaves the hidden file of the fallback behind; nothing else removes it.
void remove_stale_parts(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    const auto cutoff = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - stale_part_age);
    while (const dirent* entry = ::readdir(entries)) {
        struct stat info {};
        if (part_file_name(entry->d_name) && ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime < cutoff) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

Result<UnnamedFile> UnnamedFile::write(const std::filesystem::path& folder, std::string_view content,
                                       const SaveMessages& messages, Kind kind) {
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return fail(messages.not_created, FailureKind::storage);
    }
    remove_stale_parts(dir);
    // Readable too, for the copy of the last way of naming it.
    int fd = -1;
    if (kind == Kind::anonymous) {
        fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    }
    std::string hidden;
    // File systems without anonymous files answer EOPNOTSUPP (older kernels EISDIR).
    if (fd < 0 && (kind == Kind::hidden_name || errno == EOPNOTSUPP || errno == EISDIR)) {
        hidden = hidden_name();
        if (!hidden.empty()) {
            fd = ::openat(dir, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }
    }
    if (fd < 0) {
        ::close(dir);
        return fail(messages.not_created, FailureKind::storage);
    }
    UnnamedFile file(dir, fd, std::move(hidden), messages);
    // Synced before it can be named, so even a system crash never shows a short file under the final name.
    if (!write_all(fd, content) || ::fdatasync(fd) != 0) {
        return fail(messages.not_written, FailureKind::storage);
    }
    return file;
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      file_(std::exchange(other.file_, -1)),
      hidden_(std::move(other.hidden_)),
      messages_(other.messages_) {
    // A moved-from string may keep its text, and a leftover name would mean a file still to be
    // removed.
    other.hidden_.clear();
}

UnnamedFile::~UnnamedFile() {
    // The hidden name is removed while the folder descriptor is still open, as unlinkat needs it.
    if (!hidden_.empty() && folder_ >= 0) {
        ::unlinkat(folder_, hidden_.c_str(), 0);
    }
    if (file_ >= 0) {
        ::close(file_);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

Result<void> UnnamedFile::publish(std::string_view name, Naming first) {
    const std::string target(name);
    if (file_ < 0 || target.empty() || target.find('/') != std::string::npos || target == "." || target == "..") {
        return fail(messages_.not_created, FailureKind::storage);
    }
    // Whatever refused one way (EPERM on FAT, EOPNOTSUPP or ENOSYS on FUSE, EINVAL for the rename flag, and
    // whatever else a network file system answers), the next may work; each way fails on a taken name.
    Named named = Named::refused;
    if (first == Naming::link) {
        named = link_to(target);
    }
    if (named == Named::refused && first != Naming::copy && !hidden_.empty()) {
        named = rename_to(target);
    }
    if (named == Named::taken) {
        return fail(messages_.not_created, FailureKind::storage);
    }
    if (named == Named::refused) {
        auto copied = copy_to(target);
        if (!copied) {
            return copied;
        }
    }
    if (!hidden_.empty()) {
        ::unlinkat(folder_, hidden_.c_str(), 0);
        hidden_.clear();
    }
    ::close(file_);
    file_ = -1;
    return {};
}

UnnamedFile::Named UnnamedFile::link_to(const std::string& target) {
    // linkat never replaces an existing name (EEXIST), a dangling link included.
    int linked = -1;
    if (!hidden_.empty()) {
        linked = ::linkat(folder_, hidden_.c_str(), folder_, target.c_str(), 0);
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(file_);
        linked = ::linkat(AT_FDCWD, self.c_str(), folder_, target.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) {
            // Without /proc, a process allowed to link by descriptor can still do so.
            linked = ::linkat(file_, "", folder_, target.c_str(), AT_EMPTY_PATH);
        }
    }
    if (linked == 0) {
        return Named::done;
    }
    return errno == EEXIST ? Named::taken : Named::refused;
}

UnnamedFile::Named UnnamedFile::rename_to(const std::string& target) {
    if (::renameat2(folder_, hidden_.c_str(), folder_, target.c_str(), RENAME_NOREPLACE) == 0) {
        hidden_.clear();  // the hidden name is gone with it
        return Named::done;
    }
    return errno == EEXIST ? Named::taken : Named::refused;
}

Result<void> UnnamedFile::copy_to(const std::string& target) {
    struct stat info {};
    if (::fstat(file_, &info) != 0) {
        return fail(messages_.not_created, FailureKind::storage);
    }
    // O_EXCL refuses any existing name, a dangling link included; the mode is the one the unnamed file got.
    const int out =
        ::openat(folder_, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777);
    if (out < 0) {
        return fail(messages_.not_created, FailureKind::storage);
    }
    // Read through a descriptor of its own where the file has a name: fusefat gives zeros back to the
    // descriptor that created a file.
    int source = hidden_.empty() ? -1 : ::openat(folder_, hidden_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (source >= 0 &&
        (::fstat(source, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)) {
        ::close(source);
        source = -1;
    }
    bool copied = copy_all(source >= 0 ? source : file_, out) && ::fdatasync(out) == 0;
    if (source >= 0) {
        ::close(source);
    }
    // Network file systems may report a failed write only at close.
    copied = ::close(out) == 0 && copied;
    if (!copied) {
        // The name was made here, exclusively: what is under it is this partial copy.
        ::unlinkat(folder_, target.c_str(), 0);
        return fail(messages_.not_written, FailureKind::storage);
    }
    return {};
}

// Strict decoding: line breaks, spaces and missing padding are refused, and empty text gives an
// empty string.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Counts at most two "=". In "A===" the third one is left to the loop, where it is no base64
    // letter and fails the decoding.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Four letters of 6 bits fill 24 bits, cut into three bytes: "TWFu" becomes "Man".
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xff);
            out += static_cast<char>((bits >> 8) & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // The last group: two or three letters, whose unused low bits must be zero (one text per byte string).
    if (count == 2) {
        // Two letters hold 12 bits, of which 8 are data. "TQ==" gives 1232, whose low four bits
        // are zero, and 1232 >> 4 is 77, "M". "TR==" gives 1233 and is refused.
        if ((bits & 0xf) != 0) {
            return std::nullopt;
        }
        out += static_cast<char>((bits >> 4) & 0xff);
    } else if (count == 3) {
        // Three letters hold 18 bits, of which 16 are data: "TWE=" becomes "Ma".
        if ((bits & 0x3) != 0) {
            return std::nullopt;
        }
        out += static_cast<char>((bits >> 10) & 0xff);
        out += static_cast<char>((bits >> 2) & 0xff);
    } else if (count != 0 || padding != 0) {
        return std::nullopt;
    }
    return out;
}

bool looks_like_png(std::string_view bytes) {
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // Bytes 8 to 11 are the length of the first chunk, so its type starts at 12. The size test
    // comes first because substr throws when it starts past the end. Nothing after the header is
    // checked.
    return bytes.size() >= 16 && bytes.starts_with(signature) && bytes.substr(12, 4) == "IHDR";
}

bool image_file_name(std::string_view name) {
    constexpr std::string_view suffix = ".png";
    // 36 characters of identity, "-", one digit, ".png".
    if (name.size() != 36 + 2 + suffix.size() || !name.ends_with(suffix) || name[36] != '-') {
        return false;
    }
    const char number = name[37];
    return uuid_key(name.substr(0, 36)) && number >= '1' && number <= '3';
}

Answer save_image(CommandContext& context) {
    constexpr std::string_view command = "save_image";
    const std::string& name = context.args.string("name");
    const std::string& base64 = context.args.string("base64");
    if (!image_file_name(name)) {
        return fail(invalid_argument(command, "name"), FailureKind::invalid_argument);
    }
    // The size is tested before decoding, so oversized text costs no memory for the result. Both
    // cases get the same message.
    auto bytes = base64.size() <= image_base64_limit ? decode_base64(base64) : std::nullopt;
    if (!bytes) {
        return fail(invalid_argument(command, "base64"), FailureKind::invalid_argument);
    }
    if (!looks_like_png(*bytes)) {
        return fail(std::string(image_not_png));
    }
    const auto downloads = context.app.downloads_directory();
    if (!downloads) {
        return fail(downloads_unavailable, FailureKind::storage);
    }
    auto file = UnnamedFile::write(*downloads, *bytes, SaveMessages{image_exists, image_not_saved});
    if (!file) {
        return fail(std::move(file).error());
    }
    // If this fails, `file` goes out of scope and the written data goes with it.
    auto published = file->publish(name);
    if (!published) {
        return fail(std::move(published).error());
    }
    // The page gets back the file name, not the path of the folder.
    return reply(Json(name));
}

namespace {

// "Lumetra-" and an execution identifier made of A-Z a-z 0-9 - _, then ".pdf": the names reports are saved under.
bool report_file_name(std::string_view name) {
    constexpr std::string_view prefix = "Lumetra-";
    constexpr std::string_view suffix = ".pdf";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

Answer show_saved_file(CommandContext& context) {
    constexpr std::string_view command = "show_saved_file";
    const std::string& name = context.args.string("name");
    const std::string& how = context.args.string("how");
    if (!report_file_name(name) && !image_file_name(name)) {
        return fail(invalid_argument(command, "name"), FailureKind::invalid_argument);
    }
    if (how != "open" && how != "folder") {
        return fail(invalid_argument(command, "how"), FailureKind::invalid_argument);
    }
    const auto downloads = context.app.downloads_directory();
    if (!downloads) {
        return fail(downloads_unavailable, FailureKind::storage);
    }
    // Only a file of its own: a link put in its place could send the desktop anywhere.
    const auto file = *downloads / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
        return fail(std::string(saved_file_gone));
    }
    auto shown =
        context.app.show_file(file, how == "open" ? Application::FileView::open : Application::FileView::in_folder);
    if (!shown) {
        return fail(std::move(shown).error());
    }
    return nothing();
}

}  // namespace lumetra
