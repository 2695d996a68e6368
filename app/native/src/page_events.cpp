/*
 * Serialises each status payload with to_json and hands it to the app handle under its event name,
 * returning emit's result.
 */
#include "app/native/src/page_events.hpp"

namespace orderlens {

bool emit_connection_status(webview::AppHandle& app, ConnectionStatusPayload payload) {
    return app.emit(kConnectionStatusEvent, to_json(payload));
}

bool emit_luld_connection_status(webview::AppHandle& app, bool connected) {
    return app.emit(kLuldConnectionStatusEvent, to_json(LuldConnectionStatusPayload{connected}));
}

}  // namespace orderlens
