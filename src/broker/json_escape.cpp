#include "broker/json_escape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>

namespace lumetra {

namespace {

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Writes the escape of one byte that may not appear in a JSON string as it is.
char* put_escape(char* to, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    *to++ = '\\';
    switch (c) {
        case '"':
        case '\\':
            *to++ = static_cast<char>(c);
            break;
        case '\n':
            *to++ = 'n';
            break;
        case '\r':
            *to++ = 'r';
            break;
        case '\t':
            *to++ = 't';
            break;
        case '\b':
            *to++ = 'b';
            break;
        case '\f':
            *to++ = 'f';
            break;
        default:
            std::memcpy(to, "u00", 3);  // NOLINT(bugprone-not-null-terminated-result): mid-output, no terminator
            to[3] = hex[c >> 4];
            to[4] = hex[c & 0xF];
            to += 5;
    }
    return to;
}

#if defined(__SSE2__)
template <int width>
__m128i load_block(const char* from) {
    if constexpr (width == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
    }
}

template <int width>
void store_block(char* to, __m128i bytes) {
    if constexpr (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
    }
}

// Bit i is set when byte i of the block needs an escape.
template <int width>
unsigned escapes_in(__m128i bytes) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special)) & ((1U << width) - 1);
}

// Copies `width` bytes at a time from `from` while none needs an escape. The bytes from `run` on were all copied
// as they are, so the last, partial block is taken as the block that ends at `end`: the bytes it shares with
// the run are written again unchanged. False when it stopped at a byte that needs an escape.
template <int width>
bool copy_clean_blocks(const char*& from, char*& to, const char* end, const char* run) {
    while (end - from >= width) {
        const __m128i bytes = load_block<width>(from);
        store_block<width>(to, bytes);
        if (const unsigned escapes = escapes_in<width>(bytes); escapes != 0) {
            const int clean = std::countr_zero(escapes);
            from += clean;
            to += clean;
            return false;
        }
        from += width;
        to += width;
    }
    if (from == end || end - run < width) {
        return true;
    }
    const auto shared = static_cast<int>(width - (end - from));
    const __m128i bytes = load_block<width>(end - width);
    store_block<width>(to - shared, bytes);
    if (const unsigned escapes = escapes_in<width>(bytes) >> shared; escapes != 0) {
        const int clean = std::countr_zero(escapes);
        from += clean;
        to += clean;
        return false;
    }
    to += end - from;
    from = end;
    return true;
}
#endif

}  // namespace

// 16 or 8 bytes at a time while no byte needs an escape, byte by byte only through runs shorter than 8 bytes.
char* put_escaped(char* to, std::string_view text) {
    const char* from = text.data();
    const char* const end = from + text.size();
    for (;;) {
#if defined(__SSE2__)
        const char* const run = from;
        if (copy_clean_blocks<16>(from, to, end, run)) {
            copy_clean_blocks<8>(from, to, end, run);
        }
#endif
        while (from != end && !needs_escape(static_cast<unsigned char>(*from))) {
            *to++ = *from++;
        }
        if (from == end) {
            return to;
        }
        to = put_escape(to, static_cast<unsigned char>(*from++));
    }
}

}  // namespace lumetra
