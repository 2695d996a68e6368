// The page side of the bridge. Invocations carry the token, a random id of the document and a
// call number, so an answer reaches only the promise of the document that asked.
#include "platform/webview/bridge_script.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace orderlens::webview {
namespace {

// The script returns early, defining nothing, when the page has no such message handler.
// postMessage and JSON's functions are captured at load, so later changes to those globals do not
// reach the bridge. The page id is four random 32-bit values of eight hex digits each, 32 in all.
// Undefined arguments post "{}", and ArrayBuffers and views post their bytes. An answer resolves
// only when ok is exactly 1 and its text is valid JSON; otherwise it rejects. Listeners are copied
// before dispatch, so a handler may unlisten during it. Handler errors are rethrown in a microtask
// without stopping the rest.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) {
    return;
  }
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const token = @TOKEN@;
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)),
                          (n) => n.toString(16).padStart(8, '0')).join('');
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  function errorText(error) {
    return String(error && error.message !== undefined ? error.message : error);
  }

  function bytesOf(value) {
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    if (ArrayBuffer.isView(value)) {
      return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    return null;
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      try {
        const message = { token, page, id, cmd: String(command) };
        const bytes = bytesOf(args);
        if (bytes) {
          message.bytes = bytes;
        } else {
          message.args = args === undefined ? '{}' : (stringify(args) ?? 'null');
        }
        pending.set(id, { resolve, reject });
        post(stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });
  }

  function settle(pageId, id, ok, text) {
    const call = pageId === page ? pending.get(id) : undefined;
    if (!call) {
      return;
    }
    pending.delete(id);
    if (ok !== 1) {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (error) {
      call.reject('the command answered with invalid JSON');
      return;
    }
    call.resolve(value);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) {
      listeners.set(name, new Map());
    }
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const named = listeners.get(name);
      if (named) {
        named.delete(id);
      }
    });
  }

  function dispatch(event, payload) {
    const named = listeners.get(event);
    if (!named || named.size === 0) {
      return;
    }
    for (const [id, handler] of Array.from(named)) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        queueMicrotask(() => { throw error; });
      }
    }
  }

  // One call of the shell's: everything that waited, as JSON text, in order. A fault in one
  // item leaves the others to run.
  function deliver(itemsText) {
    for (const item of parse(itemsText)) {
      try {
        if (item.event !== undefined) {
          dispatch(item.event, item.payload);
        } else {
          settle(item.page, item.id, item.ok, item.text);
        }
      } catch (error) {
        queueMicrotask(() => { throw error; });
      }
    }
  }

  const freeze = Object.freeze;
  Object.defineProperty(window, '__SHELL__', {
    value: freeze({ core: freeze({ invoke }), event: freeze({ listen }) }),
    enumerable: true,
  });
  Object.defineProperty(window, '__SHELL_BRIDGE__', { value: freeze({ deliver }) });
})();
)js";

void replace(std::string& text, std::string_view placeholder, std::string_view value) {
    // Replaces only the first occurrence; each placeholder appears once in kScript.
    text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string new_bridge_token() {
    std::array<std::uint8_t, 16> bytes{};
    // With flags 0, getrandom waits until the kernel's pool is ready, so a short count here means
    // failure.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // The kernel's generator does not fail for 16 bytes once booted; without it the bridge
        // could not tell its pages from others.
        std::abort();
    }
    std::string token;
    for (const std::uint8_t byte : bytes) {
        // Each byte becomes two lowercase hex digits, e.g. 10 gives "0a", so 16 bytes give 32
        // digits.
        token += fmt::format("{:02x}", byte);
    }
    return token;
}

std::string bridge_script(std::string_view token) {
    std::string script(kScript);
    // Both values go in as single-quoted script string literals without escaping. The handler name
    // and a token from new_bridge_token contain no quotes or backslashes.
    replace(script, "@HANDLER@", fmt::format("'{}'", kBridgeHandlerName));
    replace(script, "@TOKEN@", fmt::format("'{}'", token));
    return script;
}

}  // namespace orderlens::webview
