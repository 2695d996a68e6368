// Start-up state, connection controls, status events, the depth slider and the check boxes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { pageSuite } from './support/page_suite.js';
import { book, depthUpdate, trade } from './support/payloads.js';

const suite = pageSuite();
let p;
async function open(options) {
  p = await suite.open(options);
}

async function statValues() {
  return p.page.evaluate(() =>
    Array.from(document.querySelectorAll('#stats-bar .stat-value, #volume-bar .stat-value'), (e) => [
      e.textContent,
      e.className,
    ]),
  );
}

async function connectionLook() {
  return {
    dot: await p.className('status-dot'),
    status: await p.text('status-text'),
    button: await p.text('connect-btn'),
    buttonClass: await p.className('connect-btn'),
    disabled: await p.page.isDisabled('#connect-btn'),
  };
}

const DISCONNECTED = { dot: 'disconnected', status: 'Disconnected', button: 'Connect', buttonClass: '', disabled: false };

describe('start-up', () => {
  it('shows the load look until "get_state" answers, then the backend state', async () => {
    await open({ answers: { get_state: { pending: true } } });
    assert.deepEqual(await connectionLook(), DISCONNECTED);
    const look = await p.page.evaluate(() => ({
      slider: document.getElementById('depth-slider').value,
      depth: document.getElementById('depth-value').textContent,
      spread: document.getElementById('spread-display').textContent,
      updates: document.getElementById('update-count').textContent,
      luldBox: document.getElementById('luld-checkbox').checked,
      statsBox: document.getElementById('stats-checkbox').checked,
      luldDot: document.getElementById('luld-dot').className,
      tob: ['tob-bid', 'tob-spread', 'tob-ask'].map((id) => document.getElementById(id).textContent),
      splash: document.getElementById('splash-overlay').className,
    }));
    assert.deepEqual(look, {
      slider: '10',
      depth: '10',
      spread: 'Spread: --',
      updates: 'Updates: 0',
      luldBox: false,
      statsBox: true,
      luldDot: 'luld-dot disconnected',
      tob: ['--', '--', '--'],
      splash: 'modal-overlay splash-overlay',
    });
    assert.ok((await statValues()).every(([text, cls]) => text === '--' && cls === 'stat-value'));
    assert.equal(await p.displayed('luld-bar'), false);
    assert.equal(await p.displayed('depth-status-bar'), false);

    await p.page.evaluate(() =>
      window.__test.settle('get_state', {
        result: {
          symbol: 'AAPL', connected: true, depth: 60, ibkr_rows: 10,
          company_info: { long_name: 'Apple Inc', industry: 'Technology', category: 'Computers' },
          stats_visible: false, always_on_top: true,
        },
      }),
    );
    await p.settled();
    assert.deepEqual(await connectionLook(), {
      dot: 'connected', status: 'AAPL', button: 'Disconnect', buttonClass: 'connected', disabled: false,
    });
    assert.equal(await p.page.inputValue('#symbol-input'), 'AAPL');
    assert.notEqual(await p.focusedId(), 'symbol-input');
    assert.equal(await p.text('company-info'), 'Apple Inc | Technology / Computers');
    assert.deepEqual(
      [await p.page.inputValue('#depth-slider'), await p.text('depth-value')],
      ['50', '60'],
    );
    assert.equal(await p.page.isChecked('#stats-checkbox'), false);
    assert.deepEqual([await p.inlineDisplay('stats-bar'), await p.inlineDisplay('volume-bar')], ['none', 'none']);
    assert.equal(await p.page.isChecked('#aot-checkbox'), true);
    const sent = (await p.calls()).map((c) => c.name);
    assert.deepEqual(sent, ['get_state', 'get_version']);
  });

  it('reads "Connected" for a connection without a symbol, and clamps a small depth on the slider only', async () => {
    await open({ state: { connected: true, symbol: null, depth: 5 } });
    assert.equal(await p.text('status-text'), 'Connected');
    assert.deepEqual([await p.page.inputValue('#depth-slider'), await p.text('depth-value')], ['10', '5']);
    assert.deepEqual([await p.inlineDisplay('stats-bar'), await p.inlineDisplay('volume-bar')], ['flex', 'flex']);
  });

  it('focuses the symbol box when disconnected, also when "get_state" fails', async () => {
    await open({ state: { symbol: 'MSFT' } });
    assert.equal(await p.focusedId(), 'symbol-input');
    assert.equal(await p.page.inputValue('#symbol-input'), 'MSFT');
    assert.deepEqual(await connectionLook(), DISCONNECTED);

    await open({ answers: { get_state: { error: 'state unavailable' } } });
    assert.equal(await p.focusedId(), 'symbol-input');
    assert.ok(p.consoleErrors.some((m) => m.startsWith('init failed:') && m.includes('state unavailable')));
    assert.deepEqual(await connectionLook(), DISCONNECTED);
  });

  it('leaves the focus alone when a connected status arrives before "get_state" answers', async () => {
    await open({ answers: { get_state: { pending: true } } });
    await p.page.evaluate(() => document.activeElement.blur());
    await p.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10, protocol: 'ws' });
    await p.settle('get_state', { result: { symbol: 'AAPL', connected: false, depth: 10, ibkr_rows: 10, company_info: null, stats_visible: true, always_on_top: false } });
    assert.notEqual(await p.focusedId(), 'symbol-input');
    assert.equal(await p.text('status-text'), 'WebSocket');
  });
});

describe('connect and disconnect', () => {
  it('connects with the trimmed, upper-cased symbol and the slider depth, clearing trades and statistics', async () => {
    await open({ dismissSplash: true, answers: { connect: { pending: true } } });
    await p.emit('trade-update', trade(10));
    await p.emit('depth-update', depthUpdate({ pressure: 2, total_volume: 5000 }));
    await p.page.fill('#symbol-input', '  aapl \t');
    await p.page.click('#connect-btn');
    assert.deepEqual(await p.calls('connect'), [{ name: 'connect', args: { symbol: 'AAPL', depth: 10 } }]);
    assert.equal(await p.page.inputValue('#symbol-input'), 'AAPL');
    assert.deepEqual(await connectionLook(), {
      dot: 'disconnected', status: 'Connecting\u2026', button: 'Connect', buttonClass: '', disabled: true,
    });
    assert.deepEqual(await p.rows('tas-body'), []);
    assert.ok((await statValues()).every(([text, cls]) => text === '--' && cls === 'stat-value'));
    // The ladder of the previous connection stays until new events replace it.
    assert.equal((await p.rows('book-body')).length, 1);

    // Success alone does not enable the button; the connection status does.
    await p.settle('connect', { result: null });
    assert.equal(await p.page.isDisabled('#connect-btn'), true);
    await p.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10, protocol: 'quic' });
    assert.deepEqual(await connectionLook(), {
      dot: 'connected', status: 'QUIC', button: 'Disconnect', buttonClass: 'connected', disabled: false,
    });
    // The first trade of the new connection has nothing to compare with.
    await p.emit('trade-update', trade(11));
    assert.equal((await p.rows('tas-body'))[0].cls, 'tas-flat');
  });

  it('upper-cases by the full Unicode mapping', async () => {
    await open({ dismissSplash: true });
    await p.page.fill('#symbol-input', 'stra\u00dfe');
    await p.page.press('#symbol-input', 'Enter');
    assert.equal((await p.calls('connect'))[0].args.symbol, 'STRASSE');
  });

  it('sends nothing for an empty or blank symbol', async () => {
    await open({ dismissSplash: true });
    for (const text of ['', '   ', '\u00a0\t']) {
      await p.page.fill('#symbol-input', text);
      await p.page.click('#connect-btn');
      await p.page.press('#symbol-input', 'Enter');
    }
    assert.deepEqual(await p.calls('connect'), []);
    assert.deepEqual(await connectionLook(), DISCONNECTED);
  });

  it('shows a rejected connect and enables the button, keeping the connected look', async () => {
    await open({
      dismissSplash: true,
      state: { symbol: 'AAPL', connected: true },
      answers: { connect: { error: 'API key is required for quic-tunnel mode' } },
    });
    await p.page.press('#symbol-input', 'Enter');
    await p.settled();
    assert.deepEqual(await connectionLook(), {
      dot: 'connected', status: 'Error: API key is required for quic-tunnel mode',
      button: 'Disconnect', buttonClass: 'connected', disabled: false,
    });
  });

  it('disconnects through the button, disabled while the request is pending', async () => {
    await open({ dismissSplash: true, state: { symbol: 'AAPL', connected: true }, answers: { disconnect: { pending: true } } });
    await p.page.click('#connect-btn');
    assert.equal((await p.calls('disconnect')).length, 1);
    assert.equal(await p.page.isDisabled('#connect-btn'), true);
    await p.emit('connection-status', { connected: false, symbol: 'AAPL', ibkr_rows: 10, protocol: null });
    await p.settle('disconnect', { result: null });
    assert.deepEqual(await connectionLook(), DISCONNECTED);

    await open({ dismissSplash: true, state: { symbol: 'AAPL', connected: true }, answers: { disconnect: { error: 'stuck' } } });
    await p.page.click('#connect-btn');
    await p.settled();
    assert.deepEqual(await connectionLook(), {
      dot: 'connected', status: 'Error: stuck', button: 'Disconnect', buttonClass: 'connected', disabled: false,
    });
  });
});

describe('status events', () => {
  it('names the route of a connected status', async () => {
    await open({ dismissSplash: true });
    const cases = [['quic-tunnel', 'Tunnel'], ['quic', 'QUIC'], ['ws', 'WebSocket'], ['', 'WebSocket'], [null, 'WebSocket']];
    for (const [protocol, label] of cases) {
      await p.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10, protocol });
      assert.equal(await p.text('status-text'), label, String(protocol));
    }
  });

  it('clears the previous connection on a disconnected status but keeps time and sales', async () => {
    await open({ dismissSplash: true, state: { symbol: 'AAPL', connected: true } });
    await p.emit('depth-update', depthUpdate({ ...book(5), pressure: 2, update_count: 9 }));
    await p.emit('company-info', { long_name: 'Apple Inc', industry: '', category: '' });
    await p.emit('depth-status', 'Depth limited');
    await p.emit('trade-update', trade(10));
    await p.emit('luld-update', { symbol: 'AAPL', limit_up: 11, limit_down: 9, indicator: null });
    await p.emit('connection-status', { connected: false, symbol: 'AAPL', ibkr_rows: 10, protocol: null });

    assert.deepEqual(await connectionLook(), DISCONNECTED);
    assert.deepEqual(await p.rows('book-body'), []);
    assert.ok((await statValues()).every(([text, cls]) => text === '--' && cls === 'stat-value'));
    assert.equal(await p.text('company-info'), '');
    assert.deepEqual(
      [await p.text('tob-bid'), await p.text('tob-ask'), await p.text('tob-spread')],
      ['--', '--', '--'],
    );
    assert.deepEqual([await p.text('spread-display'), await p.text('update-count')], ['Spread: --', '']);
    assert.deepEqual([await p.className('depth-status-bar'), await p.text('depth-status-bar')], ['hidden', '']);
    assert.equal((await p.rows('tas-body')).length, 1);
    assert.equal(await p.inlineDisplay('luld-bar'), 'flex');
    assert.equal(await p.page.inputValue('#symbol-input'), 'AAPL');

    // The remembered levels are gone too: moving the slider draws an empty ladder.
    await p.page.fill('#depth-slider', '20');
    assert.deepEqual(await p.rows('book-body'), []);
    await p.emit('trade-update', trade(12));
    assert.equal((await p.rows('tas-body'))[0].cls, 'tas-flat');
  });

  it('writes the company line by one rule', async () => {
    await open({ dismissSplash: true });
    const cases = [
      [['Apple Inc', '', ''], 'Apple Inc'],
      [['N', 'T', ''], 'N | T / '],
      [['', '', 'C'], ' |  / C'],
      [['Apple Inc', 'Technology', 'Computers'], 'Apple Inc | Technology / Computers'],
    ];
    for (const [[long_name, industry, category], text] of cases) {
      await p.emit('company-info', { long_name, industry, category });
      assert.equal(await p.text('company-info'), text);
    }
  });

  it('shows a depth-status text in the strip and hides it for an empty text or null', async () => {
    await open({ dismissSplash: true });
    const cases = [['Depth limited to 10 rows', true], ['', false], ['again', true], [null, false]];
    for (const [payload, shown] of cases) {
      await p.emit('depth-status', payload);
      assert.equal(await p.displayed('depth-status-bar'), shown, String(payload));
      assert.equal(await p.text('depth-status-bar'), shown ? payload : '');
    }
  });

  it('follows the LULD link: grey dot and no band when down, green dot when up', async () => {
    await open({ dismissSplash: true });
    await p.emit('luld-connection-status', { connected: true });
    assert.equal(await p.className('luld-dot'), 'luld-dot connected');
    assert.equal(await p.displayed('luld-bar'), false);
    await p.emit('luld-update', { symbol: 'AAPL', limit_up: 11, limit_down: 9, indicator: null });
    await p.emit('luld-connection-status', { connected: false });
    assert.equal(await p.className('luld-dot'), 'luld-dot disconnected');
    assert.equal(await p.inlineDisplay('luld-bar'), 'none');
    assert.deepEqual([await p.text('luld-up'), await p.text('luld-down')], ['--', '--']);
  });
});

describe('depth slider', () => {
  it('redraws at every step and sends one "set_depth" 300 ms after the last', async () => {
    await open({ dismissSplash: true });
    await p.emit('depth-update', depthUpdate(book(30)));
    for (let depth = 11; depth <= 25; depth++) {
      await p.page.fill('#depth-slider', String(depth));
      assert.equal(await p.text('depth-value'), String(depth));
      assert.equal((await p.rows('book-body')).length, depth);
      await p.advance(100);
    }
    await p.advance(199);
    assert.deepEqual(await p.calls('set_depth'), []);
    // An update in the meantime is drawn in full.
    await p.emit('depth-update', depthUpdate(book(30)));
    assert.equal((await p.rows('book-body')).length, 30);
    await p.advance(1);
    assert.deepEqual(await p.calls('set_depth'), [{ name: 'set_depth', args: { depth: 25 } }]);
    await p.advance(1000);
    assert.equal((await p.calls('set_depth')).length, 1);
  });

  it('ignores a failing "set_depth"', async () => {
    await open({ dismissSplash: true, answers: { set_depth: { error: 'no' } } });
    await p.page.fill('#depth-slider', '12');
    await p.advance(300);
    await p.settled();
    assert.equal((await p.calls('set_depth')).length, 1);
    assert.equal(await p.text('depth-value'), '12');
  });
});

describe('check boxes', () => {
  it('Stats hides and shows both bars and tells the backend', async () => {
    await open({ dismissSplash: true });
    await p.page.uncheck('#stats-checkbox');
    assert.deepEqual([await p.displayed('stats-bar'), await p.displayed('volume-bar')], [false, false]);
    await p.page.check('#stats-checkbox');
    assert.deepEqual([await p.inlineDisplay('stats-bar'), await p.inlineDisplay('volume-bar')], ['flex', 'flex']);
    assert.deepEqual((await p.calls('set_stats_visible')).map((c) => c.args), [{ visible: false }, { visible: true }]);
  });

  it('AOT only tells the backend, and a failure changes nothing', async () => {
    await open({ dismissSplash: true, answers: { set_always_on_top: { error: 'window gone' } } });
    await p.page.check('#aot-checkbox');
    await p.settled();
    assert.deepEqual((await p.calls('set_always_on_top')).map((c) => c.args), [{ enabled: true }]);
    assert.equal(await p.page.isChecked('#aot-checkbox'), true);
  });

  it('LULD hides the band at once when cleared, and leaves the dot to the backend', async () => {
    await open({ dismissSplash: true, answers: { set_luld_enabled: { pending: true } } });
    await p.page.check('#luld-checkbox');
    await p.emit('luld-connection-status', { connected: true });
    await p.emit('luld-update', { symbol: 'AAPL', limit_up: 11, limit_down: 9, indicator: null });
    await p.page.uncheck('#luld-checkbox');
    assert.equal(await p.inlineDisplay('luld-bar'), 'none');
    assert.deepEqual([await p.text('luld-up'), await p.text('luld-down')], ['--', '--']);
    assert.equal(await p.className('luld-dot'), 'luld-dot connected');
    assert.deepEqual((await p.calls('set_luld_enabled')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);
  });
});
