/*
 * Trims a symbol's ends of Unicode white space, walking UTF-8 code points from the front and then
 * from the back. It then upper-cases the rest with an ICU case map for the root locale, growing
 * the output buffer when ICU reports it too small. Any ICU failure returns the trimmed text
 * without upper-casing.
 */
#include "app/native/src/commands_symbol.hpp"

#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orderlens {
namespace {

// Deleter that lets unique_ptr close the case map on every return path.
struct CaseMapClose {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// U8_NEXT and U8_PREV yield a negative value for ill-formed bytes; these count as not white space,
// so trimming stops there.
bool is_white_space(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

std::string_view trim(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!is_white_space(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    // Walks back from the end but never past begin. For example, "  aapl\n" gives begin 2 and end
    // 6, and so "aapl".
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (!is_white_space(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string normalize_symbol(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the same mapping whatever the user's language.
    const std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
    // If the case map cannot be opened, the symbol is returned trimmed but in its original case.
    if (U_FAILURE(status)) {
        return std::string(trimmed);
    }
    const auto source_length = static_cast<std::int32_t>(trimmed.size());
    // Room for the usual growth; a longer result is measured by the first call and made room for.
    std::string upper(trimmed.size() * 3, '\0');
    for (;;) {
        status = U_ZERO_ERROR;
        const std::int32_t length =
            ucasemap_utf8ToUpper(map.get(), upper.data(), static_cast<std::int32_t>(upper.size()),
                                 trimmed.data(), source_length, &status);
        // On overflow, the returned length is the size the result needs, so the buffer is resized
        // to it and the call is made again.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            upper.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) {
            return std::string(trimmed);
        }
        // Shrinks the buffer to the bytes actually written.
        upper.resize(static_cast<std::size_t>(length));
        return upper;
    }
}

}  // namespace orderlens
