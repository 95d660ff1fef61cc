#pragma once

#include <exception>
#include <mutex>

namespace lumetra {

// A value behind a blocking lock that remembers a holder which failed while holding it. Later holders see
// the mark and treat the value as unreadable; they still release the lock normally.
template <class T>
class Guarded {
public:
    class Lock {
    public:
        explicit Lock(Guarded& owner) : owner_(&owner), guard_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_ = true;
            }
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        bool poisoned() const { return owner_->poisoned_; }
        // For a holder that cannot finish its update: the value may be half-written.
        void poison() { owner_->poisoned_ = true; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> guard_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    Lock lock() { return Lock(*this); }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace lumetra
