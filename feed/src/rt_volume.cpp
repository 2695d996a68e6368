#include "feed/src/rt_volume.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "feed/src/ibkr_conversions.hpp"

namespace orderlens::ibkr {

namespace {

// About 253,000 years either side of the epoch: beyond it no calendar date is shown.
constexpr std::int64_t kRepresentableSeconds = 8'000'000'000'000;

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto separator = text.find(';');
        fields.push_back(text.substr(0, separator));
        if (separator == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(separator + 1);
    }
}

bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a decimal number of valid syntax that overflowed the double range is large (and
// so becomes infinity) rather than tiny (and so becomes zero).
bool is_large(std::string_view number) {
    long long magnitude = 0;  // decimal exponent of the leading significant digit, roughly
    bool seen_point = false;
    bool seen_significant = false;
    std::size_t i = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            seen_point = true;
        } else if (c != '0' || seen_significant) {
            seen_significant = true;
            if (!seen_point) {
                ++magnitude;
            }
        } else if (seen_point) {
            --magnitude;  // a zero between the point and the first significant digit
        }
    }
    long long exponent = 0;
    if (i < number.size()) {
        ++i;
        bool negative = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
            negative = number[i] == '-';
            ++i;
        }
        for (; i < number.size(); ++i) {
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return magnitude + exponent > 0;
}

// An optional sign, then a decimal number (digits with at most one point, at least one digit,
// an optional exponent) or one of inf, infinity and nan in any letter case.
std::optional<double> parse_float(std::string_view field) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (equals_ignoring_case(field, "inf") || equals_ignoring_case(field, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(field, "nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (field.empty() || !(is_digit(field.front()) || field.front() == '.')) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value,
                                        std::chars_format::general);
    if (result.ptr != field.data() + field.size()) {
        return std::nullopt;
    }
    if (result.ec == std::errc::result_out_of_range) {
        value = is_large(field) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// An optional sign, then one or more digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view field) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty() || !is_digit(field.front())) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), magnitude);
    if (result.ec != std::errc{} || result.ptr != field.data() + field.size()) {
        return std::nullopt;
    }
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kLargest + 1) {
            return std::nullopt;
        }
        return magnitude == kLargest + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kLargest) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

// The local "%H:%M:%S" of a time in milliseconds; nothing when no date can show it.
std::optional<std::string> local_time_of_day(std::int64_t milliseconds) {
    // Whole seconds, rounded toward minus infinity.
    std::int64_t seconds = milliseconds / 1000;
    if (milliseconds % 1000 < 0) {
        --seconds;
    }
    if (seconds > kRepresentableSeconds || seconds < -kRepresentableSeconds) {
        return std::nullopt;
    }
    const auto instant = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr) {
        return std::nullopt;
    }
    char text[16];
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace

std::optional<RtVolumeReading> parse_rt_volume(std::string_view text) {
    const auto fields = split_fields(text);
    if (fields.size() < 5) {
        return std::nullopt;
    }
    const auto price = parse_float(fields[0]);
    const auto size = parse_float(fields[1]);
    const auto vwap = parse_float(fields[4]);
    if (!price || !size || !vwap) {
        return std::nullopt;
    }
    std::string time;
    if (const auto milliseconds = parse_integer(fields[2])) {
        auto local = local_time_of_day(*milliseconds);
        if (!local) {
            return std::nullopt;
        }
        time = std::move(*local);
    }
    return RtVolumeReading{*vwap, TradeTick{std::move(time), "", *price, saturating_size(*size)}};
}

}  // namespace orderlens::ibkr
