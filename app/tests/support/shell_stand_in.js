// The stand-in for the window shell's __SHELL__ object, run in the page before its scripts. It
// records every invocation (name and argument object), answers as the backend would, and lets
// the test emit events. `installShell` is serialised into the page: it must not use anything
// from this module's scope.

export const DEFAULT_STATE = {
  symbol: null,
  connected: false,
  depth: 10,
  ibkr_rows: 10,
  company_info: null,
  stats_visible: true,
  always_on_top: false,
};

export const DEFAULT_SETTINGS = {
  remote: 'wss://relay.example.com/api/ws/l2',
  api_key: 'key-123',
  protocol: 'quic',
  quic_url: 'quic://relay.example.com:4433',
  tunnel_quic_url: 'quic://tunnel.example.com:4433',
  tunnel_ibkr_host: 'gateway.example.com:4001',
};

export const VERSION = '0.9.277 (1a2b3c4d)';

// Runs in every document; the harness leaves the settings of the next page load in session
// storage, and documents without them get no shell.
export function installShell() {
  const stored = sessionStorage.getItem('shell-stand-in');
  if (stored === null) {
    return;
  }
  const config = JSON.parse(stored);
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const violations = [];
  const backend = {
    state: config.state,
    settings: config.settings,
    protocol: config.protocol,
    symbol: config.state.symbol,
  };
  // Per command: {error: text}, {result: value} or {pending: true}; otherwise the backend's way.
  const answers = config.answers;

  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });

  function emit(event, payload) {
    for (const handler of listeners.get(event) ?? []) {
      handler({ event, id: 0, payload: copy(payload) });
    }
  }

  function connectionStatus(connected) {
    emit('connection-status', {
      connected,
      symbol: backend.symbol,
      ibkr_rows: backend.state.ibkr_rows,
      protocol: connected ? backend.protocol : null,
    });
  }

  // What the backend does and answers when the test has not said otherwise.
  const bodies = {
    get_state: () => backend.state,
    get_version: () => config.version,
    get_settings: () => backend.settings,
    connect: (args) => {
      backend.symbol = args.symbol;
      connectionStatus(true);
      return null;
    },
    disconnect: () => {
      connectionStatus(false);
      return null;
    },
    set_luld_enabled: (args) => {
      if (!args.enabled) {
        emit('luld-connection-status', { connected: false });
      }
      return null;
    },
    save_settings: (args) => {
      backend.settings = {
        remote: args.remote,
        api_key: args.apiKey,
        protocol: args.protocol,
        quic_url: args.quicUrl,
        tunnel_quic_url: args.tunnelQuicUrl,
        tunnel_ibkr_host: args.tunnelIbkrHost,
      };
      return null;
    },
  };

  function invoke(name, args) {
    const call = { name, args: copy(args) };
    calls.push(call);
    return new Promise((resolve, reject) => {
      const answer = answers[name];
      if (answer && answer.pending) {
        pending.push({ name, resolve, reject });
        return;
      }
      // Answers arrive after the caller has gone on, as the shell's do.
      queueMicrotask(() => {
        if (answer && 'error' in answer) {
          reject(answer.error);
        } else if (answer && 'result' in answer) {
          resolve(copy(answer.result));
        } else {
          resolve(copy(bodies[name] ? bodies[name](call.args ?? {}) : null));
        }
      });
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) {
      listeners.set(event, []);
    }
    listeners.get(event).push(handler);
    return Promise.resolve(() => {});
  }

  // Settles the oldest pending invocation of that name.
  function settle(name, outcome) {
    const index = pending.findIndex((p) => p.name === name);
    if (index < 0) {
      throw new Error(`no pending ${name}`);
    }
    const [call] = pending.splice(index, 1);
    if ('error' in outcome) {
      call.reject(outcome.error);
    } else {
      call.resolve(copy(outcome.result ?? null));
    }
  }

  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) }),
  });
  Object.defineProperty(window, '__test', {
    value: { calls, answers, emit, settle, violations, listeners },
  });
}
