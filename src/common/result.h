#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumetra {

// What sort of failure a message reports, so the page can decide locking and retrying without reading words.
enum class FailureKind {
    failed,
    signed_out,
    session_expired,
    session_forbidden,
    invalid_argument,
    changed,
    network,
    service,
    storage,
    no_record
};

// The name of a kind on the bridge.
constexpr std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::signed_out:
            return "signedOut";
        case FailureKind::session_expired:
            return "sessionExpired";
        case FailureKind::session_forbidden:
            return "sessionForbidden";
        case FailureKind::invalid_argument:
            return "invalidArgument";
        case FailureKind::changed:
            return "changed";
        case FailureKind::network:
            return "network";
        case FailureKind::service:
            return "service";
        case FailureKind::storage:
            return "storage";
        case FailureKind::no_record:
            return "noRecord";
        case FailureKind::failed:
            break;
    }
    return "failed";
}

// A failure that reaches the page: one finished English sentence, and its kind. It is no string, so passing it
// on keeps the kind, and a place that wants only the words has to say so with `text`.
struct Message {
    Message() = default;
    explicit Message(std::string sentence, FailureKind what = FailureKind::failed)
        : kind(what), text(std::move(sentence)) {}

    // Kind first: with the sentence first, GCC 12 takes a variant holding a Message for a non-heap delete.
    FailureKind kind = FailureKind::failed;
    std::string text;
};

// Written out (to a log or a test's report), a failure is its sentence.
inline std::ostream& operator<<(std::ostream& out, const Message& message) {
    return out << message.text;
}

template <class E>
struct Failure {
    E error;
};

inline Failure<Message> fail(Message message) {
    return Failure<Message>{std::move(message)};
}
inline Failure<Message> fail(std::string_view text, FailureKind kind = FailureKind::failed) {
    return Failure<Message>{Message(std::string(text), kind)};
}

// A value or the reason there is none; the shape of std::expected, kept small so that every compiler the
// project builds with (the fuzzing one included) accepts it.
template <class T, class E = Message>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    template <class F>
    Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Failure<F> failure) : error_(std::move(failure.error)), failed_(true) {}  // NOLINT

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace lumetra
