// Reads the fields of one received message in order. A missing or malformed field makes the
// reader fail, and every later read fails too, so a decoder checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tws/wire.hpp"

namespace orderlens::tws {

class FieldReader {
  public:
    explicit FieldReader(const Fields& fields) : fields_(fields) {}

    std::string text();
    // An integer field; the empty field reads as 0, as the gateway leaves unset ids empty.
    std::int64_t integer();
    std::int32_t int32();
    // A floating-point field; the empty field reads as 0.
    double number();
    // A size ("Decimal") field; the empty or unreadable field reads as NaN, "not given".
    double decimal();
    bool flag() { return integer() != 0; }
    void skip(std::size_t count = 1);

    bool ok() const { return ok_; }
    bool at_end() const { return next_ >= fields_.size(); }

  private:
    const std::string* take();

    const Fields& fields_;
    std::size_t next_ = 0;
    bool ok_ = true;
};

// Gateways from server version 153 on send non-ASCII text as backslash escapes (\uXXXX and
// the like); this turns them back into UTF-8.
std::string unescape_ascii7(std::string_view text);

}  // namespace orderlens::tws
