#include "app/native/src/settings_format.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/native/src/json_writer.hpp"

namespace orderlens {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 7> kKeys{
    "remote", "api_key", "protocol", "quic_url", "depth", "tunnel_quic_url", "tunnel_ibkr_host"};
constexpr std::size_t kDepthField = 4;

// The text field with this index in key order; null for the depth.
template <typename Settings>
auto text_field(Settings& settings, std::size_t field) -> decltype(&settings.remote) {
    switch (field) {
        case 0:
            return &settings.remote;
        case 1:
            return &settings.api_key;
        case 2:
            return &settings.protocol;
        case 3:
            return &settings.quic_url;
        case 5:
            return &settings.tunnel_quic_url;
        case 6:
            return &settings.tunnel_ibkr_host;
        default:
            return nullptr;
    }
}

// Reads the SAX events of one settings text. Values directly inside the top-level container
// fill the record; anything nested below an unknown key is skipped; every other shape makes
// the text invalid, which stops the parser at once.
class SettingsReader final : public nlohmann::json_sax<Json> {
  public:
    std::optional<SavedSettings> result() && {
        if (!complete_ || (top_is_array_ && elements_ != kKeys.size())) {
            return std::nullopt;
        }
        return std::move(settings_);
    }

    bool null() override { return scalar(Value::Null, {}, 0); }
    bool boolean(bool) override { return scalar(Value::Other, {}, 0); }
    bool number_integer(number_integer_t) override { return scalar(Value::Other, {}, 0); }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(Value::Unsigned, {}, value);
    }
    bool number_float(number_float_t, const string_t&) override {
        return scalar(Value::Other, {}, 0);
    }
    bool string(string_t& value) override { return scalar(Value::Text, std::move(value), 0); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (nesting_ != 1) {
            return true;  // a key inside a skipped value
        }
        field_ = kKeys.size();
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (kKeys[i] == name) {
                field_ = i;
            }
        }
        if (field_ < kKeys.size()) {
            if (seen_[field_]) {
                return false;
            }
            seen_[field_] = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Value { Null, Text, Unsigned, Other };

    // The field that a value directly inside the top level fills; kKeys.size() when skipped.
    std::size_t member_field() {
        if (!top_is_array_) {
            return field_;
        }
        return elements_++;
    }

    bool open(bool is_array) {
        if (nesting_ == 0) {
            top_is_array_ = is_array;
        } else if (nesting_ == 1 && member_field() < kKeys.size()) {
            return false;  // a known field holds a container
        }
        ++nesting_;
        return true;
    }

    bool close() {
        --nesting_;
        complete_ = nesting_ == 0;
        return true;
    }

    bool scalar(Value kind, std::string text, std::uint64_t number) {
        if (nesting_ == 0) {
            return false;  // the top level must be an object or an array
        }
        if (nesting_ > 1) {
            return true;
        }
        const std::size_t field = member_field();
        if (field >= kKeys.size()) {
            return !top_is_array_;  // an unknown key is skipped; an eighth element is not
        }
        if (kind == Value::Null) {
            return true;
        }
        if (field == kDepthField) {
            if (kind != Value::Unsigned) {
                return false;
            }
            settings_.depth = number;
            return true;
        }
        if (kind != Value::Text) {
            return false;
        }
        *text_field(settings_, field) = std::move(text);
        return true;
    }

    SavedSettings settings_;
    std::array<bool, kKeys.size()> seen_{};
    std::size_t nesting_ = 0;
    bool top_is_array_ = false;
    bool complete_ = false;
    std::size_t field_ = kKeys.size();
    std::size_t elements_ = 0;
};

}  // namespace

std::string serialise_settings(const SavedSettings& settings) {
    std::string out = "{";
    for (std::size_t field = 0; field < kKeys.size(); ++field) {
        out += field == 0 ? "\n  " : ",\n  ";
        append_json_string(out, kKeys[field]);
        out += ": ";
        if (field == kDepthField) {
            out += settings.depth ? fmt::to_string(*settings.depth) : "null";
        } else if (const auto& text = *text_field(settings, field)) {
            append_json_string(out, *text);
        } else {
            out += "null";
        }
    }
    out += "\n}";
    return out;
}

std::optional<SavedSettings> parse_settings(std::string_view text) {
    // The JSON parser would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    // The JSON parser takes a NUL byte for the end of its input, so it would accept whatever
    // follows one. A valid file holds none anywhere: a NUL is no whitespace, no part of a token,
    // and must be escaped inside a string.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    SettingsReader reader;
    if (!Json::sax_parse(text, &reader)) {
        return std::nullopt;
    }
    return std::move(reader).result();
}

}  // namespace orderlens
