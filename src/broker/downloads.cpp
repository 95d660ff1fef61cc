/*
 * Saves an image sent by the page into the downloads folder without ever replacing a file or
 * showing a partial one. The base64 text is decoded strictly and checked for a PNG header, then
 * written to a file that has no name or a hidden one. After the data is synced, publish links that
 * file under its final name, which fails if the name is taken. UnnamedFile owns both descriptors
 * and the hidden name, so leaving early at any step cleans up.
 */
#include "broker/downloads.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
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

// A name no one chooses: hidden, with 16 random hexadecimal digits.
std::string hidden_name() {
    std::array<unsigned char, 8> bytes{};
    // A short or failed read gives an empty name, which the caller treats as no file, so a
    // guessable name is never used.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return {};
    }
    std::string name = ".lumetra-save-";
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xa3 becomes "a3".
        name += "0123456789abcdef"[b >> 4];
        name += "0123456789abcdef"[b & 0xf];
    }
    return name + ".part";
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
    // The later calls work relative to this descriptor, so they stay in the same folder even if
    // its path is renamed meanwhile. O_PATH is enough for that and needs no read permission on the
    // folder.
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return fail(messages.not_created, FailureKind::storage);
    }
    int fd = -1;
    if (kind == Kind::anonymous) {
        // O_TMPFILE makes a file with no name, which the kernel drops on close unless it has been
        // linked.
        fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
    std::string hidden;
    // File systems without anonymous files answer EOPNOTSUPP (older kernels EISDIR).
    if (fd < 0 && (kind == Kind::hidden_name || errno == EOPNOTSUPP || errno == EISDIR)) {
        hidden = hidden_name();
        if (!hidden.empty()) {
            // O_EXCL makes the call fail if the name exists, so no other file is opened or cut
            // short.
            fd = ::openat(dir, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }
    }
    if (fd < 0) {
        ::close(dir);
        return fail(messages.not_created, FailureKind::storage);
    }
    // Ownership passes here, before the first write, so a failed write or sync closes the
    // descriptors and removes the hidden file through the destructor.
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

Result<void> UnnamedFile::publish(std::string_view name) {
    const std::string target(name);
    // The target must be a single name inside the folder. A file already published has file_ at
    // -1, so a second publish fails here.
    if (file_ < 0 || target.empty() || target.find('/') != std::string::npos || target == "." || target == "..") {
        return fail(messages_.not_created, FailureKind::storage);
    }
    // linkat never replaces an existing name (EEXIST), a dangling link included.
    int linked = -1;
    if (!hidden_.empty()) {
        linked = ::linkat(folder_, hidden_.c_str(), folder_, target.c_str(), 0);
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(file_);
        // The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat link the open
        // file and not that entry. A taken name is final, so EEXIST skips the second attempt.
        linked = ::linkat(AT_FDCWD, self.c_str(), folder_, target.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) {
            // Without /proc, a process allowed to link by descriptor can still do so.
            linked = ::linkat(file_, "", folder_, target.c_str(), AT_EMPTY_PATH);
        }
    }
    if (linked != 0) {
        return fail(messages_.not_created, FailureKind::storage);
    }
    // Both names now lead to the same file, so removing the hidden one leaves the final one
    // intact. Clearing it keeps the destructor from trying again.
    if (!hidden_.empty()) {
        ::unlinkat(folder_, hidden_.c_str(), 0);
        hidden_.clear();
    }
    ::close(file_);
    file_ = -1;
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

}  // namespace lumetra
