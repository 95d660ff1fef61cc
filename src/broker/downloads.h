#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "broker/command.h"
#include "common/result.h"

namespace lumetra {

inline constexpr std::string_view image_exists = "Could not save a new PNG in Downloads. Check for an existing file.";
inline constexpr std::string_view image_not_png = "The saved image is not a PNG.";
inline constexpr std::string_view image_not_saved = "Image download could not be saved.";
// The Base64 text of one image, bounded as the artifact reply that carried it.
inline constexpr std::size_t image_base64_limit = 7'340'032;

inline constexpr std::string_view saved_file_gone = "The file is no longer in Downloads.";
inline constexpr std::string_view file_not_opened = "Could not open the file.";
inline constexpr std::string_view folder_not_shown = "Could not show the Downloads folder.";

// The two messages of a save: the file could not be made or named (including an existing name), or its
// content could not be written.
struct SaveMessages {
    std::string_view not_created;
    std::string_view not_written;
};

// A file written in full in a folder before it has a name, so no one ever sees a partial file under the final
// name and a crash leaves nothing that blocks a later save. Dropped without `publish`, it disappears.
class UnnamedFile {
public:
    enum class Kind { anonymous, hidden_name };
    // The ways `publish` gives the file its name, tried in this order: a hard link; a rename of the hidden name
    // that never replaces (RENAME_NOREPLACE); creating the name exclusively and copying the content into it.
    // FAT, exFAT and many FUSE and SMB mounts have no hard links, and some of them no such rename.
    enum class Naming { link, rename, copy };

    // Writes and syncs `content`. `kind` anonymous (O_TMPFILE) falls back to a hidden temporary name where the
    // folder's file system has no anonymous files; tests ask for the fallback directly. Hidden files that a
    // save cut short left in the folder more than a day ago are removed first.
    static Result<UnnamedFile> write(const std::filesystem::path& folder, std::string_view content,
                                     const SaveMessages& messages, Kind kind = Kind::anonymous);

    UnnamedFile(UnnamedFile&& other) noexcept;
    UnnamedFile& operator=(UnnamedFile&&) = delete;
    UnnamedFile(const UnnamedFile&) = delete;
    ~UnnamedFile();

    // Gives the file `name` (one path component) in its folder; fails when any file or link has that name,
    // which is then left untouched. Each way of naming from `first` on is tried until one is not refused; tests
    // start at a later one, as on a file system that refuses the earlier ones.
    Result<void> publish(std::string_view name, Naming first = Naming::link);

private:
    enum class Named { done, taken, refused };
    Named link_to(const std::string& target);
    Named rename_to(const std::string& target);
    Result<void> copy_to(const std::string& target);

    UnnamedFile(int folder, int file, std::string hidden, const SaveMessages& messages)
        : folder_(folder), file_(file), hidden_(std::move(hidden)), messages_(messages) {}

    int folder_ = -1;
    int file_ = -1;
    std::string hidden_;  // the temporary name of the fallback; empty for an anonymous file
    SaveMessages messages_;
};

// Strict standard Base64 (padding required, no white space); absent when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);
// The PNG signature followed by the image header chunk.
bool looks_like_png(std::string_view bytes);
// "<request identity>-<1|2|3>.png", the name the image commission page gives an opened image.
bool image_file_name(std::string_view name);

Answer save_image(CommandContext& context);

// A report or image saved by the application, by its name in Downloads: opened with the desktop's program for it
// (`how` "open") or shown in its folder ("folder"). Any other name is refused before anything is looked up.
Answer show_saved_file(CommandContext& context);

}  // namespace lumetra
