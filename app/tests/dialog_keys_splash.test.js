// The connection-settings dialog, the keyboard shortcuts and the start-up splash.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { pageSuite } from './support/page_suite.js';
import { DEFAULT_SETTINGS } from './support/shell_stand_in.js';
import { book, depthUpdate } from './support/payloads.js';

const suite = pageSuite();
let p;
async function open(options) {
  p = await suite.open(options);
}

function dialogOpen() {
  return p.page.evaluate(() => !document.getElementById('settings-overlay').classList.contains('hidden'));
}

function fields() {
  return p.page.evaluate(() => ({
    remote: document.getElementById('settings-remote').value,
    apiKey: document.getElementById('settings-apikey').value,
    protocol: document.getElementById('settings-protocol').value,
    quicUrl: document.getElementById('settings-quic-url').value,
    tunnelQuicUrl: document.getElementById('settings-tunnel-quic-url').value,
    tunnelIbkrHost: document.getElementById('settings-tunnel-host').value,
    tunnelShown: document.getElementById('tunnel-fields').style.display,
  }));
}

async function openDialog() {
  await p.page.click('#settings-btn');
  await p.page.waitForSelector('#settings-overlay:not(.hidden)');
}

function blur() {
  return p.page.evaluate(() => document.activeElement.blur());
}

describe('settings dialog', () => {
  it('opens filled from "get_settings" with the focus in the API key field', async () => {
    await open({ dismissSplash: true });
    assert.equal(await dialogOpen(), false);
    await openDialog();
    assert.deepEqual(await fields(), {
      remote: DEFAULT_SETTINGS.remote,
      apiKey: DEFAULT_SETTINGS.api_key,
      protocol: 'quic',
      quicUrl: DEFAULT_SETTINGS.quic_url,
      tunnelQuicUrl: DEFAULT_SETTINGS.tunnel_quic_url,
      tunnelIbkrHost: DEFAULT_SETTINGS.tunnel_ibkr_host,
      tunnelShown: 'none',
    });
    assert.equal(await p.focusedId(), 'settings-apikey');
  });

  it('shows the tunnel group for the stored and the chosen "quic-tunnel" only', async () => {
    const cases = [
      ['quic-tunnel', 'quic-tunnel', 'block'],
      ['', 'quic', 'none'],
      ['ws', 'ws', 'none'],
      ['carrier-pigeon', '', 'none'],
    ];
    for (const [stored, chosen, shown] of cases) {
      await open({ dismissSplash: true, settings: { protocol: stored } });
      await openDialog();
      const f = await fields();
      assert.deepEqual([f.protocol, f.tunnelShown], [chosen, shown], stored);
    }
    await p.page.selectOption('#settings-protocol', 'quic-tunnel');
    assert.equal(await p.displayed('tunnel-fields'), true);
    await p.page.selectOption('#settings-protocol', 'ws');
    assert.equal(await p.displayed('tunnel-fields'), false);
    // No option was chosen from the unknown protocol until now; an unknown one saves as empty.
    await open({ dismissSplash: true, settings: { protocol: 'carrier-pigeon' } });
    await openDialog();
    await p.page.click('#settings-save');
    assert.equal((await p.calls('save_settings'))[0].args.protocol, '');
  });

  it('saves the trimmed fields and the key as typed, tunnel fields included, then closes', async () => {
    await open({ dismissSplash: true, answers: { save_settings: { pending: true } } });
    await openDialog();
    await p.page.fill('#settings-remote', '  wss://r.example/l2  ');
    await p.page.fill('#settings-apikey', ' secret key ');
    await p.page.fill('#settings-quic-url', '\tquic://q.example:4433 ');
    await p.page.evaluate(() => {
      document.getElementById('settings-tunnel-quic-url').value = ' quic://t.example:4433 ';
      document.getElementById('settings-tunnel-host').value = ' gw:4001 ';
    });
    await p.page.click('#settings-save');
    assert.deepEqual((await p.calls('save_settings')).map((c) => c.args), [{
      remote: 'wss://r.example/l2',
      apiKey: ' secret key ',
      protocol: 'quic',
      quicUrl: 'quic://q.example:4433',
      tunnelQuicUrl: 'quic://t.example:4433',
      tunnelIbkrHost: 'gw:4001',
    }]);
    assert.equal(await p.page.isDisabled('#settings-save'), true);
    assert.equal(await dialogOpen(), true);
    await p.settle('save_settings', { result: null });
    assert.equal(await dialogOpen(), false);
    assert.equal(await p.page.isDisabled('#settings-save'), false);
  });

  it('keeps the dialog open with an alert when saving fails, and can save again', async () => {
    await open({ dismissSplash: true, answers: { save_settings: { error: 'could not determine config directory' } } });
    await openDialog();
    await p.page.fill('#settings-remote', 'wss://mine');
    await p.page.click('#settings-save');
    await p.page.waitForFunction(() => !document.getElementById('settings-save').disabled);
    assert.deepEqual(p.alerts, ['Failed to save settings: could not determine config directory']);
    assert.equal(await dialogOpen(), true);
    assert.equal(await p.page.inputValue('#settings-remote'), 'wss://mine');
    await p.answer('save_settings', undefined);
    await p.page.click('#settings-save');
    await p.page.waitForSelector('#settings-overlay.hidden', { state: 'attached' });
    assert.equal((await p.calls('save_settings')).length, 2);
  });

  it('opens with empty fields when "get_settings" fails, and Save sends the empty texts', async () => {
    await open({ dismissSplash: true, answers: { get_settings: { error: 'boom' } } });
    await openDialog();
    assert.ok(p.consoleErrors.some((m) => m.startsWith('get_settings failed:') && m.includes('boom')));
    assert.equal(await p.focusedId(), 'settings-apikey');
    await p.page.click('#settings-save');
    assert.deepEqual((await p.calls('save_settings'))[0].args, {
      remote: '', apiKey: '', protocol: 'ws', quicUrl: '', tunnelQuicUrl: '', tunnelIbkrHost: '',
    });
  });

  it('closes by Cancel and by the backdrop, not by a click inside the dialog', async () => {
    await open({ dismissSplash: true });
    await openDialog();
    await p.page.click('.modal-header');
    assert.equal(await dialogOpen(), true);
    await p.page.click('#settings-cancel');
    assert.equal(await dialogOpen(), false);
    await openDialog();
    await p.page.mouse.click(5, 5);
    assert.equal(await dialogOpen(), false);
    assert.deepEqual(await p.calls('save_settings'), []);
  });

  it('shows and hides the API key with the eye button, and keeps the choice across openings', async () => {
    await open({ dismissSplash: true });
    await openDialog();
    const keyLook = () => p.page.evaluate(() => [
      document.getElementById('settings-apikey').type,
      document.getElementById('apikey-toggle').title,
    ]);
    assert.deepEqual(await keyLook(), ['password', 'Show/hide key']);
    await p.page.click('#apikey-toggle');
    assert.deepEqual(await keyLook(), ['text', 'Hide key']);
    await p.page.click('#settings-cancel');
    await openDialog();
    assert.deepEqual(await keyLook(), ['text', 'Hide key']);
    await p.page.click('#apikey-toggle');
    assert.deepEqual(await keyLook(), ['password', 'Show key']);
    assert.equal(await dialogOpen(), true);
  });
});

describe('keys', () => {
  it('Escape opens and closes the dialog; Ctrl+, refills it from the backend', async () => {
    await open({ dismissSplash: true });
    await blur();
    await p.page.keyboard.press('Escape');
    await p.page.waitForSelector('#settings-overlay:not(.hidden)');
    await p.page.fill('#settings-remote', 'typed but not saved');
    await p.page.keyboard.press('Control+Comma');
    await p.page.waitForFunction(() => document.getElementById('settings-remote').value !== 'typed but not saved');
    assert.equal(await p.page.inputValue('#settings-remote'), DEFAULT_SETTINGS.remote);
    assert.equal((await p.calls('get_settings')).length, 2);
    await p.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), false);
    // In the symbol box too.
    await p.page.focus('#symbol-input');
    await p.page.keyboard.press('Control+Comma');
    await p.page.waitForSelector('#settings-overlay:not(.hidden)');
  });

  it('types "-", "=" and "+" into text fields; elsewhere they move the depth', async () => {
    await open({ dismissSplash: true });
    await openDialog();
    for (const id of ['settings-quic-url', 'settings-apikey']) {
      await p.page.fill(`#${id}`, '');
      await p.page.focus(`#${id}`);
      await p.page.keyboard.type('-=+');
      assert.equal(await p.page.inputValue(`#${id}`), '-=+');
    }
    await p.page.click('#settings-cancel');
    await p.page.fill('#symbol-input', '');
    await p.page.focus('#symbol-input');
    await p.page.keyboard.type('a-b=');
    assert.equal(await p.page.inputValue('#symbol-input'), 'a-b=');
    assert.equal(await p.text('depth-value'), '10');

    await p.page.focus('#depth-slider');
    await p.page.keyboard.press('=');
    assert.equal(await p.text('depth-value'), '11');
    await blur();
    await p.page.keyboard.press('+');
    await p.page.keyboard.press('Control+Equal');
    assert.equal(await p.text('depth-value'), '13');
    await p.page.keyboard.press('-');
    assert.deepEqual([await p.page.inputValue('#depth-slider'), await p.text('depth-value')], ['12', '12']);
  });

  it('sends one "set_depth" for quick presses, with the last depth', async () => {
    await open({ dismissSplash: true });
    await p.emit('depth-update', depthUpdate(book(30)));
    await blur();
    for (const expected of ['11', '12', '13']) {
      await p.page.keyboard.press('+');
      assert.equal(await p.text('depth-value'), expected);
      assert.equal((await p.rows('book-body')).length, Number(expected));
      await p.advance(100);
    }
    await p.advance(199);
    assert.deepEqual(await p.calls('set_depth'), []);
    await p.advance(1);
    assert.deepEqual((await p.calls('set_depth')).map((c) => c.args), [{ depth: 13 }]);
  });

  it('does nothing past the slider bounds: no redraw, no request', async () => {
    for (const [depth, key] of [[50, '+'], [10, '-']]) {
      await open({ dismissSplash: true, state: { depth } });
      await p.emit('depth-update', depthUpdate(book(60)));
      await blur();
      await p.page.keyboard.press(key);
      await p.advance(1000);
      assert.equal(await p.text('depth-value'), String(depth));
      assert.equal((await p.rows('book-body')).length, 60, 'not redrawn');
      assert.deepEqual(await p.calls('set_depth'), []);
    }
  });

  it('shares the debounce between the keys and the slider', async () => {
    await open({ dismissSplash: true });
    await blur();
    await p.page.keyboard.press('+');
    await p.advance(200);
    await p.page.fill('#depth-slider', '30');
    await p.advance(200);
    assert.deepEqual(await p.calls('set_depth'), []);
    await p.advance(100);
    assert.deepEqual((await p.calls('set_depth')).map((c) => c.args), [{ depth: 30 }]);
  });

  it('closes the window on Ctrl+w once, in the symbol box and elsewhere, but not with Shift', async () => {
    await open({ dismissSplash: true });
    await p.page.focus('#symbol-input');
    await p.page.keyboard.press('Control+KeyW');
    assert.equal((await p.calls('close_window')).length, 1);
    await p.page.keyboard.press('Control+Shift+KeyW');
    await blur();
    await p.page.keyboard.press('Control+Shift+KeyW');
    assert.equal((await p.calls('close_window')).length, 1);
    await p.page.keyboard.press('Control+KeyW');
    await openDialog();
    await p.page.keyboard.press('Control+KeyW');
    assert.equal((await p.calls('close_window')).length, 3);
  });

  it('connects with Enter in the symbol box in any state, and not elsewhere', async () => {
    await open({ dismissSplash: true, state: { symbol: 'AAPL', connected: true } });
    await p.page.fill('#symbol-input', 'msft');
    await p.page.press('#symbol-input', 'Enter');
    await blur();
    await p.page.keyboard.press('Enter');
    assert.deepEqual((await p.calls('connect')).map((c) => c.args.symbol), ['MSFT']);
  });
});

describe('splash', () => {
  it('fades on the first key, which still types into the symbol box, and hides 250 ms later', async () => {
    await open();
    assert.equal(await p.focusedId(), 'symbol-input');
    await p.page.keyboard.press('a');
    assert.equal(await p.page.inputValue('#symbol-input'), 'a');
    assert.equal(await p.className('splash-overlay'), 'modal-overlay splash-overlay fading');
    await p.advance(249);
    assert.equal(await p.displayed('splash-overlay'), true);
    await p.advance(1);
    assert.equal(await p.displayed('splash-overlay'), false);
    // It never comes back, and keys act again.
    await blur();
    await p.page.keyboard.press('+');
    assert.equal(await p.text('depth-value'), '11');
    assert.equal(await p.className('splash-overlay'), 'modal-overlay splash-overlay fading hidden');
  });

  it('lets Enter in a restored symbol box connect as the first key', async () => {
    await open({ state: { symbol: 'AAPL' } });
    await p.page.keyboard.press('Enter');
    assert.deepEqual((await p.calls('connect')).map((c) => c.args.symbol), ['AAPL']);
    assert.match(await p.className('splash-overlay'), /fading/);
  });

  it('takes the first Escape for itself; the next opens the dialog and a third closes it', async () => {
    await open();
    await p.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), false);
    assert.deepEqual(await p.calls('get_settings'), []);
    await p.page.keyboard.press('Escape');
    await p.page.waitForSelector('#settings-overlay:not(.hidden)');
    assert.equal(await p.focusedId(), 'settings-apikey');
    await p.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(), false);
    assert.deepEqual(await p.calls('save_settings'), []);
  });

  it('is dismissed by a click on its inner box and covers the page until then', async () => {
    await open();
    // The gear lies under the splash: the click lands on the splash.
    const gear = await p.page.locator('#settings-btn').boundingBox();
    await p.page.mouse.click(gear.x + gear.width / 2, gear.y + gear.height / 2);
    assert.equal(await p.className('splash-overlay'), 'modal-overlay splash-overlay fading');
    assert.deepEqual(await p.calls('get_settings'), []);

    await open();
    await p.page.click('.splash-title');
    assert.match(await p.className('splash-overlay'), /fading/);
  });

  it('shows the version line and the footer badge', async () => {
    await open();
    assert.equal(await p.text('splash-version'), 'v0.9.277 (1a2b3c4d)');
    assert.equal(await p.text('version-badge'), 'v0.9.277 (1a2b3c4d)');
  });

  it('fills the footer badge when the version arrives after the splash has gone', async () => {
    await open({ answers: { get_version: { pending: true } }, dismissSplash: true });
    await p.settle('get_version', { result: '0.9.277 (deadbeef)' });
    assert.equal(await p.text('version-badge'), 'v0.9.277 (deadbeef)');
  });
});
