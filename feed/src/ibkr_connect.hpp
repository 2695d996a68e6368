// The broker connection: the shared TWS API client handle, the stock contract builder, and
// connecting with successive client ids while the broker reports the id in use.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "feed/src/args.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/scheduler.hpp"
#include "platform/tws/client.hpp"

namespace orderlens::ibkr {

// One connected TWS API client, shared by reference between the broker tasks; the connection
// to the broker closes when the last reference goes.
class IbkrClient : public tws::Client {
  public:
    explicit IbkrClient(tws::Client&& client) : tws::Client(std::move(client)) {}
};

// The stock contract for a symbol: security type STK, exchange "SMART", currency "USD".
tws::Contract stock_contract(std::string symbol);

// "host:port" with the defaults 127.0.0.1 and 4001.
std::string ibkr_address(const Args& args);

// Whether a failed attempt's text says the client id is in use (or the gateway hung up on the
// handshake, which it does after refusing an id): it holds "326", "already in use" or
// "early eof", case kept.
bool is_client_id_clash(std::string_view error_text);

// Tries the client ids client_id to client_id + 9 in turn while each is in use; any other
// failure, and a clash on the tenth attempt, is returned as it is.
runtime::Task<std::expected<std::shared_ptr<IbkrClient>, Error>> connect_ibkr_with_retry(
    const Args& args);

}  // namespace orderlens::ibkr
