#pragma once

#include <cstddef>
#include <string_view>

namespace lumetra {

// A growable byte buffer for reply bodies. Growing a std::string copies every byte into freshly faulted
// memory at each doubling; for multi-megabyte bodies that cost an order of magnitude more than the network
// read itself, so large buffers are remapped instead of copied.
class Buffer {
public:
    // Readable bytes always kept past the end, so a vectorised parser may read the buffer in place.
    static constexpr std::size_t padding = 64;

    Buffer() = default;
    explicit Buffer(std::string_view bytes) { append(bytes); }
    ~Buffer();
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void append(std::string_view bytes);
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }
    // Null until something was appended; otherwise followed by at least `padding` readable bytes.
    const char* data() const { return data_; }
    operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)

private:
    void grow(std::size_t needed);
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace lumetra
