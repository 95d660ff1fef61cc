#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "broker/broker.h"
#include "hosted/workspace.h"
#include "platform/secret_store.h"

// The saved session at start-up: read from the Secret Service on a thread of its own, and adopted by the windows
// when it answers after they were made.
namespace lumetra::app {

// The system's Secret Service, whose failures say so when none runs at all: the session steps then add that line.
class SessionKeyring : public platform::SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
    Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override;
    Result<void> remove(std::string_view service, std::string_view account) override;

private:
    std::unique_ptr<platform::SecretStore> inner_ = platform::system_secret_store();
};

// A locked keyring holds the read for as long as its unlock prompt goes unanswered, and start-up never waits for
// it. Whoever comes second, the answer or the one waiting for it, hands the answer over.
class SavedSessionRead {
public:
    using Late = std::function<void(std::optional<std::string> token)>;

    static std::shared_ptr<SavedSessionRead> start(std::shared_ptr<platform::SecretStore> secrets);

    // The answer when the read has given it by now; otherwise none, and `late` hears it (on the reading thread)
    // when it comes. Called once, when the shell has started: what the read has to say waits until then, so a
    // start that fails earlier says only why.
    std::optional<std::optional<std::string>> answer_or(Late late);

private:
    void answered(std::optional<std::string> token, std::optional<std::string_view> notice);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    std::optional<std::string> token_;
    std::optional<std::string_view> notice_;
    Late late_;
};

// A saved session that answered after the windows were made: the workspace window gets its cookie (under the
// session switch, see adopt_saved_session), and a hosted page it shows signed out is loaded again signed in.
void adopt_late(Broker& broker, hosted::WorkspaceContext& workspace, const std::string& token);

}  // namespace lumetra::app
