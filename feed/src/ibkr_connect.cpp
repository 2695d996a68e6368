/*
 * Connects to the broker gateway, stepping the client id forward while the gateway refuses it.
 * connect_ibkr_with_retry formats the address once, then tries client_id, client_id + 1 and so on,
 * logging each attempt. A success is wrapped in a shared IbkrClient, and a failure that
 * is_client_id_clash does not recognise ends the loop at once with that error.
 */
#include "feed/src/ibkr_connect.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace orderlens::ibkr {

namespace {
constexpr int kAttempts = 10;
}

tws::Contract stock_contract(std::string symbol) {
    return tws::stock_contract(std::move(symbol));
}

std::string ibkr_address(const Args& args) {
    return fmt::format("{}:{}", args.host.value_or("127.0.0.1"), args.port.value_or(4001));
}

bool is_client_id_clash(std::string_view error_text) {
    return error_text.find("326") != std::string_view::npos ||
           error_text.find("already in use") != std::string_view::npos ||
           error_text.find("early eof") != std::string_view::npos;
}

runtime::Task<std::expected<std::shared_ptr<IbkrClient>, Error>> connect_ibkr_with_retry(
    const Args& args) {
    const std::string address = ibkr_address(args);
    for (int attempt = 0;; ++attempt) {
        // 32-bit signed addition, as the ids are 32-bit on the wire.
        const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(args.client_id) +
                                                  static_cast<std::uint32_t>(attempt));
        // The first attempt logs no suffix; attempt 1 logs ", retry 2/10".
        const std::string suffix =
            attempt == 0 ? std::string() : fmt::format(", retry {}/{}", attempt + 1, kAttempts);
        log::info(log::kIbkr, "Connecting to IBKR at {} (client_id={}{})", address, id, suffix);
        auto client = co_await tws::Client::connect(address, id);
        if (client) {
            if (attempt == 0) {
                log::info(log::kIbkr, "Connected to IBKR at {}", address);
            } else {
                log::warn(log::kIbkr,
                          "Connected with alternate client_id={} (original {} was in use)", id,
                          args.client_id);
            }
            co_return std::make_shared<IbkrClient>(std::move(*client));
        }
        // On attempt 9, the tenth, a clash is returned as the error instead of trying an eleventh
        // id.
        if (!is_client_id_clash(client.error().text) || attempt == kAttempts - 1) {
            co_return std::unexpected(std::move(client.error()));
        }
        // Used only for the log line; the loop computes the same id again from attempt.
        const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + 1U);
        log::warn(log::kIbkr, "Client ID {} in use, trying {}", id, next);
    }
}

}  // namespace orderlens::ibkr
