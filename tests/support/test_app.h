/*
 * Stands in for the desktop in tests: secrets live in a map, cookies in a vector, and opened files
 * and launched addresses are recorded instead of acted on. Tests set the public fields to choose
 * folders, cookies and failures, run a command, then read the records. Reading, clearing and
 * replacing the jar share one mutex, so a jar swapped while a command runs is seen either before
 * or after the swap.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/application.h"
#include "hosted/cookie_bridge.h"
#include "hosted/desktop_login.h"

namespace lumetra::test {

// Secrets kept in memory: the unit tier has no session bus (the end-to-end tier uses the real Secret Service).
class MemorySecretStore : public platform::SecretStore {
public:
    // Keyed by service and account together; a second write to the same pair replaces the secret.
    std::map<std::pair<std::string, std::string>, std::string> items;
    // Makes write and remove fail with the items unchanged. read ignores it, so secrets already
    // stored can still be read.
    bool refuse = false;

    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        const auto found = items.find({std::string(service), std::string(account)});
        // An absent secret is a success holding an empty optional, not an error.
        return found == items.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
    }
    Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        if (refuse) {
            return fail("refused");
        }
        items[{std::string(service), std::string(account)}] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        if (refuse) {
            return fail("refused");
        }
        items.erase({std::string(service), std::string(account)});
        return {};
    }

private:
    std::mutex mutex_;
};

// Folders of a test run and a cookie jar standing in for the workspace window's store; any of them may be
// taken away to see how a command copes.
class TestApp : public Application {
public:
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> downloads_dir;
    MemorySecretStore secret_store;
    // The host the jar is searched for and the host set_session_cookie builds its cookie for, so
    // changing it after the cookie is set can leave that cookie unmatched.
    std::string service_host = "localhost";

    // Null: no workspace window.
    std::optional<std::vector<platform::Cookie>> cookies = std::vector<platform::Cookie>();
    std::vector<std::pair<std::string, std::string>> opened;        // (token, address)
    std::vector<std::string> browsed;                               // addresses handed to the browser launcher
    std::vector<std::pair<std::filesystem::path, FileView>> shown;  // files opened or shown in their folder
    bool browser_fails = false;
    // Runs before each cookie read, e.g. to change the jar between two reads.
    std::function<void(int read)> before_cookie_read;

    std::optional<std::filesystem::path> data_directory() const override { return data_dir; }
    // As the desktop's: whole through a part file, 0600 (the desktop's own writer is the platform backend's,
    // which this tier does not link).
    Result<void> write_data_file(std::string_view name, std::string_view content) override {
        if (!data_dir) {
            return fail(std::string(data_folder_unavailable));
        }
        // The part file sits in the same folder as the target, so the rename below stays within
        // one file system.
        const std::filesystem::path part = *data_dir / (std::string(name) + ".part");
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            // Flushing here brings a failed write to light while the part file can still be
            // removed; the end of the block then closes the stream before the rename.
            if (!out.flush()) {
                std::filesystem::remove(part);
                return fail(std::string(data_folder_unavailable));
            }
        }
        // The mode is set before the rename, so the new content does not appear under its final
        // name with wider permissions. The rename replaces an earlier file of that name.
        std::filesystem::permissions(part, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::rename(part, *data_dir / name);
        return {};
    }
    std::optional<std::filesystem::path> downloads_directory() const override { return downloads_dir; }
    platform::SecretStore& secrets() override { return secret_store; }

    Result<std::optional<std::string>> session_cookie() override {
        std::vector<platform::Cookie> jar;
        {
            std::lock_guard lock(mutex_);
            // The hook runs with mutex_ held, so it has to change cookies directly: set_cookies
            // would lock the same mutex again. The read number goes up only while a hook is set,
            // so the first hooked read gets 1.
            if (before_cookie_read) {
                before_cookie_read(++reads_);
            }
            if (!cookies) {
                return fail(std::string(hosted::open_lumetras_first));
            }
            // Copied so that the matching below works on a fixed jar without the lock.
            jar = *cookies;
        }
        const auto matching = hosted::session_cookies(jar, service_host);
        // Two or more matches are an error whatever their values; no match is a success without a
        // value, which means signed out.
        if (matching.size() > 1) {
            return fail(std::string(hosted::conflicting_sign_ins));
        }
        return matching.empty() ? std::optional<std::string>() : std::optional<std::string>(matching[0].value);
    }
    Result<void> clear_session_cookie() override {
        std::lock_guard lock(mutex_);
        // With no workspace window there is nothing to clear, so this succeeds where
        // session_cookie fails.
        if (!cookies) {
            return {};
        }
        const auto matching = hosted::session_cookies(*cookies, service_host);
        // Name, domain and path together identify a cookie, so one that shares just the name with
        // a session cookie stays in the jar.
        std::erase_if(*cookies, [&](const platform::Cookie& c) {
            return std::ranges::any_of(matching, [&](const platform::Cookie& m) {
                return m.name == c.name && m.domain == c.domain && m.path == c.path;
            });
        });
        return {};
    }
    Result<void> open_workspace_url(std::string_view token, std::string_view address) override {
        opened.emplace_back(std::string(token), std::string(address));
        return {};
    }

    Result<void> open_in_browser(std::string_view address) override {
        std::lock_guard lock(mutex_);
        if (browser_fails) {
            return fail(std::string(desktop_login::browser_failed));
        }
        browsed.emplace_back(address);
        return {};
    }

    Result<void> show_file(const std::filesystem::path& file, FileView view) override {
        std::lock_guard lock(mutex_);
        shown.emplace_back(file, view);
        return {};
    }

    void set_session_cookie(const std::string& token) {
        set_cookies(std::vector<platform::Cookie>{hosted::session_cookie_for(token, service_host)});
    }
    // An empty optional plays a missing workspace window; an empty vector plays an open window
    // with nobody signed in.
    void set_cookies(std::optional<std::vector<platform::Cookie>> jar) {
        std::lock_guard lock(mutex_);
        cookies = std::move(jar);
    }

private:
    std::mutex mutex_;
    int reads_ = 0;
};

}  // namespace lumetra::test
