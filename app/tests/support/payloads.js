// Event payloads in the backend's JSON shapes, with defaults a test overrides where it matters.

export function level(price, exchanges = [['ARCA', 100]]) {
  return { price, total_size: exchanges.reduce((sum, [, size]) => sum + size, 0), exchanges };
}

// n levels per side around 100, each with `perLevel` exchanges.
export function book(n, perLevel = 1) {
  const exchanges = (i) =>
    Array.from({ length: perLevel }, (_, k) => [['ARCA', 'NSDQ', 'BATS', 'EDGX'][k % 4], 100 * (perLevel - k) + i]);
  return {
    bids: Array.from({ length: n }, (_, i) => level(100 - 0.01 * (i + 1), exchanges(i))),
    asks: Array.from({ length: n }, (_, i) => level(100 + 0.01 * i, exchanges(i))),
  };
}

export function depthUpdate(overrides = {}) {
  return {
    bids: [level(99.99)],
    asks: [level(100.0)],
    spread: 0.01,
    best_bid: 99.99,
    best_ask: 100.0,
    update_count: 1,
    pressure: 1,
    pressure_z: null,
    cum100: 0,
    cum20: 0,
    cum5: 0,
    upticks: 0,
    downticks: 0,
    total_volume: 0,
    vwap: 0,
    ...overrides,
  };
}

export function trade(price, overrides = {}) {
  return { time: '09:30:00', price, size: 100, exchange: 'ARCA', ...overrides };
}
