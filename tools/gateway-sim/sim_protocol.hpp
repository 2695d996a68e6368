// The gateway side of the TWS socket protocol, written for the simulator on its own: framing
// of outgoing messages, splitting of what the client sends (the "API\0" greeting, then
// length-prefixed messages of NUL-terminated fields), and the layouts of the messages the
// simulator sends for a given server version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orderlens::gateway_sim {

using FieldList = std::vector<std::string>;

// Length prefix and NUL-terminated fields.
std::string pack(const FieldList& fields);

// Splits the client's byte stream: first the greeting, then messages.
class ClientStream {
  public:
    void append(std::string_view bytes) { data_.append(bytes); }

    // The version-range text of the greeting ("v100..187"), once it has arrived. Nothing while
    // incomplete; an empty text when the stream does not open with "API\0".
    std::optional<std::string> greeting();
    // The next message's fields once it has arrived whole.
    std::optional<FieldList> message();

  private:
    std::optional<std::string> take_frame();
    std::string data_;
};

// The highest version both sides speak, or nothing when the offered range ("v<min>..<max>",
// options after a space allowed) is unreadable or starts above `server_max`.
std::optional<int> negotiate(std::string_view range, int server_max);

// What the simulator says about a symbol in contract details.
struct ContractEntry {
    std::string long_name;
    std::string industry;
    std::string category;
};

// Message bodies, as the gateway of `version` writes them.
FieldList error_message(int version, std::int32_t id, std::int32_t code, std::string_view text);
FieldList contract_data(int version, std::int32_t request_id, std::string_view symbol,
                        const ContractEntry& entry);
FieldList market_depth_l2(int version, std::int32_t request_id, int position,
                          std::string_view market_maker, int operation, int side, double price,
                          std::string_view size, bool smart_depth);

// Text as gateways of version 153 on send it: bytes beyond ASCII as \uXXXX escapes.
std::string escape_ascii7(std::string_view utf8);

std::string number_text(double value);

}  // namespace orderlens::gateway_sim
