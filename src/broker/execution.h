#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// One execution of a Lumetra as the page sees it. Serialised with its members in declaration order.
// Allocator-aware so that a whole snapshot's text can live in one arena; a copy made without an allocator
// owns its text on the heap and outlives any list.
struct Execution {
    using allocator_type = std::pmr::polymorphic_allocator<char>;

    Execution() = default;
    explicit Execution(const allocator_type& allocator);
    Execution(const Execution& other, const allocator_type& allocator);
    Execution(const Execution&) = default;
    Execution(Execution&&) noexcept = default;
    Execution& operator=(const Execution&) = default;
    Execution& operator=(Execution&&) = default;

    std::pmr::string id;
    std::pmr::string session_id;
    std::pmr::string turn_id;
    std::optional<std::pmr::string> account_id;
    std::pmr::string title;
    std::pmr::string status;
    std::pmr::string question;
    std::pmr::vector<std::pmr::string> categories;
    std::pmr::string report;
    std::optional<std::pmr::string> artifact;

    bool operator==(const Execution&) const = default;
};

// One record's text as read from elsewhere; a list copies it into a record of its own.
struct ExecutionText {
    std::string_view id, session_id, turn_id;
    std::optional<std::string_view> account_id;
    std::string_view title, status, question;
    std::span<const std::string_view> categories;
    std::string_view report;
    std::optional<std::string_view> artifact;
};

// The executions of one snapshot, in service order, with their text in an arena owned by the list: building
// and dropping a list of many thousand records costs a handful of allocations instead of one per string. A
// list whose records were only ever appended from text holds every byte of them in its arena, so dropping it
// skips the records' destructors and lets the arena go whole.
class ExecutionList {
public:
    using Records = std::pmr::vector<Execution>;
    using iterator = Records::iterator;
    using const_iterator = Records::const_iterator;

    ExecutionList();
    ExecutionList(std::initializer_list<Execution> records);
    ExecutionList(const ExecutionList& other);
    ExecutionList& operator=(const ExecutionList& other);
    ExecutionList(ExecutionList&& other) noexcept;
    ExecutionList& operator=(ExecutionList&& other) noexcept;
    ~ExecutionList();

    void reserve(std::size_t count) { records_->reserve(count); }
    // A new record copied from `text`, its text in this list's arena.
    void append(const ExecutionText& text);
    // A new empty record whose text will live in this list's arena (as long as what is stored keeps to it).
    Execution& add();
    void clear();

    std::size_t size() const { return records_ != nullptr ? records_->size() : 0; }
    bool empty() const { return size() == 0; }
    Execution& operator[](std::size_t i) { return records()[i]; }
    const Execution& operator[](std::size_t i) const { return (*records_)[i]; }
    iterator begin() { return records_ != nullptr ? records().begin() : iterator(); }
    iterator end() { return records_ != nullptr ? records().end() : iterator(); }
    const_iterator begin() const { return records_ != nullptr ? records_->cbegin() : const_iterator(); }
    const_iterator end() const { return records_ != nullptr ? records_->cend() : const_iterator(); }

    bool operator==(const ExecutionList& other) const;

private:
    // Writable records: from here on a record may hold text outside the arena.
    Records& records() {
        arena_only_ = false;
        return *records_;
    }
    void release() noexcept;

    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
    Records* records_ = nullptr;  // made in the arena; null once moved from
    bool arena_only_ = true;
};

}  // namespace lumetra
