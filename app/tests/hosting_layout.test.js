// The page under the shell's content security policy, and its layout in the window.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

import { pageSuite } from './support/page_suite.js';
import { inlineScripts, readPageFiles } from './support/page_server.js';
import { book, depthUpdate, level, trade } from './support/payloads.js';

describe('content security policy', () => {
  const suite = pageSuite();

  it('runs both scripts and the inline styles with no violation', async () => {
    const p = await suite.open({ dismissSplash: true });
    assert.deepEqual(await p.violations(), []);
    assert.deepEqual(p.errors, []);
    assert.deepEqual(p.consoleErrors, []);
    assert.equal(await p.text('version-badge'), 'v0.9.277 (1a2b3c4d)');
    // The style attribute of the version badge took effect.
    const opacity = await p.page.evaluate(() => getComputedStyle(document.getElementById('version-badge')).opacity);
    assert.equal(opacity, '0.4');
    assert.equal(await p.displayed('tunnel-fields'), false);
  });

  it('has exactly one inline script', () => {
    assert.equal(inlineScripts(readPageFiles()['/index.html']).length, 1);
  });
});

describe('an inline script that differs from its listed hash', () => {
  const files = readPageFiles();
  const served = {
    ...files,
    '/index.html': files['/index.html'].replace("'v' + version;\n      document", "'V' + version;\n      document"),
  };
  const suite = pageSuite({ servedFiles: served, hashedFiles: files });
  before(() => assert.notEqual(served['/index.html'], files['/index.html']));

  it('is refused: no version text, and the rest of the page works', async () => {
    const p = await suite.open({ noVersionRequest: true });
    await p.page.waitForFunction(() => window.__test.violations.length > 0);
    assert.match((await p.violations())[0], /^script-src/);
    await p.dismissSplash();
    assert.equal(await p.text('version-badge'), '');
    assert.equal(await p.text('splash-version'), '');
    await p.page.fill('#symbol-input', 'aapl');
    await p.page.click('#connect-btn');
    await p.page.waitForFunction(() => document.getElementById('status-text').textContent === 'QUIC');
    await p.emit('depth-update', depthUpdate());
    assert.equal((await p.rows('book-body')).length, 1);
    assert.deepEqual((await p.calls()).map((c) => c.name), ['get_state', 'connect']);
  });
});

describe('layout', () => {
  const suite = pageSuite();
  let p;

  function box(selector) {
    return p.page.locator(selector).first().boundingBox();
  }

  it('keeps time and sales at 240 px at the minimum window size, cells on one line', async () => {
    p = await suite.open({ dismissSplash: true, width: 500, height: 300 });
    await p.emit('depth-update', depthUpdate(book(40, 3)));
    const [tas, bookSide] = [await box('#tas-panel'), await box('#book-side')];
    assert.equal(tas.width, 240);
    assert.equal(bookSide.width + tas.width, 500);
    const heights = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll('#book-body tr'), (r) => r.getBoundingClientRect().height),
    );
    assert.ok(heights.every((h) => h === heights[0] && h < 20), `row heights ${[...new Set(heights)]}`);
  });

  it('shows every statistic and every ladder price whole in the default window', async () => {
    const levels = (from, step) => Array.from({ length: 20 }, (_, i) => level(from + step * i, [['ARCA', 1200 + i], ['NSDQ', 300]]));
    const market = { bids: levels(123.45, -0.01), asks: levels(123.46, 0.01), best_bid: 123.45, best_ask: 123.46, total_volume: 12345678, vwap: 123.41 };
    const statistics = [
      { pressure: 1.27, pressure_z: -2.15, cum100: -38.42, cum20: -12.61, cum5: -3.24, upticks: 12, downticks: 8 },
      { pressure: 12.34, pressure_z: -4.36, cum100: -100, cum20: -20, cum5: -5, upticks: 10, downticks: 10 },
    ];
    for (const stats of statistics) {
      p = await suite.open({ dismissSplash: true });
      await p.emit('depth-update', depthUpdate({ ...market, ...stats }));
      // Each box that a text sticks out of, or that sticks out of its bar or wraps.
      const cut = await p.page.evaluate(() => {
        const outside = (e, bar) => {
          const [r, b] = [e.getBoundingClientRect(), bar.getBoundingClientRect()];
          return r.left < b.left || r.right > b.right || r.height > 16;
        };
        const values = Array.from(document.querySelectorAll('.stat-value'), (e) =>
          e.scrollWidth > e.clientWidth || outside(e, e.closest('#stats-bar, #volume-bar')) ? `${e.id} ${e.textContent}` : null);
        const prices = Array.from(document.querySelectorAll('#book-body td.bid-price, #book-body td.ask-price'), (e) =>
          e.textContent.length === 6 && e.scrollWidth > e.clientWidth ? e.textContent : null);
        return [...values, ...prices].filter((e) => e !== null);
      });
      assert.deepEqual(cut, [], JSON.stringify(stats));
    }
  });

  it('never scrolls as a whole; only the ladder and time and sales scroll, vertically', async () => {
    p = await suite.open({ dismissSplash: true });
    await p.emit('depth-update', depthUpdate(book(50, 3)));
    await p.page.evaluate(() => {
      for (let i = 0; i < 200; i++) {
        window.__test.emit('trade-update', { time: '09:30:00', price: 10 + i, size: 100000 + i, exchange: 'ARCA' });
      }
    });
    const scroll = await p.page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      const page = document.scrollingElement;
      return {
        page: page.scrollHeight <= page.clientHeight && page.scrollWidth <= page.clientWidth,
        ladder: el('book-container').scrollHeight > el('book-container').clientHeight,
        tas: el('tas-scroll').scrollHeight > el('tas-scroll').clientHeight,
        sideways: ['book-container', 'tas-scroll'].map((id) => getComputedStyle(el(id)).overflowX),
      };
    });
    assert.deepEqual(scroll, { page: true, ladder: true, tas: true, sideways: ['hidden', 'hidden'] });

    const before = { header: await box('#book-fixed-table'), tob: await box('#tob-area'), tasHead: await box('#tas-table th') };
    await p.page.evaluate(() => {
      document.getElementById('book-container').scrollTop = 400;
      document.getElementById('tas-scroll').scrollTop = 400;
    });
    assert.deepEqual({ header: await box('#book-fixed-table'), tob: await box('#tob-area'), tasHead: await box('#tas-table th') }, before);
  });

  it('stays in place at the minimum window size while Tab walks the toolbar controls', async () => {
    p = await suite.open({ dismissSplash: true, width: 500, height: 300 });
    const controls = ['symbol-input', 'connect-btn', 'depth-slider', 'stats-checkbox', 'aot-checkbox', 'luld-checkbox', 'settings-btn'];
    // The focused control and the scroll offsets of the window and of the body.
    const scrollAfterFocus = () => p.page.evaluate(() =>
      [document.activeElement.id, window.scrollX, window.scrollY, document.body.scrollLeft, document.body.scrollTop].join(' '));
    await p.page.focus('#symbol-input');
    const seen = [await scrollAfterFocus()];
    for (let i = 1; i < controls.length; i++) {
      await p.page.keyboard.press('Tab');
      seen.push(await scrollAfterFocus());
    }
    assert.deepEqual(seen, controls.map((id) => `${id} 0 0 0 0`));
  });

  it('cuts a long status text and company line on one line; the status text alone gives up width', async () => {
    p = await suite.open({ dismissSplash: true });
    const toolbarItems = () => p.page.evaluate(() =>
      Array.from(document.getElementById('toolbar').children)
        .filter((e) => !e.classList.contains('spacer') && e.id !== 'status-text')
        .map((e) => Math.round(e.getBoundingClientRect().width)));
    const widths = await toolbarItems();
    await p.page.evaluate(() => {
      document.getElementById('status-text').textContent = 'Error: '.padEnd(400, 'x');
    });
    await p.emit('company-info', { long_name: 'A'.repeat(300), industry: 'B', category: 'C' });
    const cut = await p.page.evaluate(() =>
      ['status-text', 'company-info'].map((id) => {
        const e = document.getElementById(id);
        const style = getComputedStyle(e);
        return [e.scrollWidth > e.clientWidth, style.textOverflow, style.whiteSpace, e.getBoundingClientRect().height < 25];
      }));
    assert.deepEqual(cut, [[true, 'ellipsis', 'nowrap', true], [true, 'ellipsis', 'nowrap', true]]);
    assert.deepEqual(await toolbarItems(), widths);
    const toolbar = await box('#toolbar');
    assert.ok(toolbar.width <= 760 && toolbar.height < 50);
  });

  it('gives the class "hidden" a meaning on the two overlays and the warning strip only', async () => {
    p = await suite.open({ dismissSplash: true });
    const shown = await p.page.evaluate(() =>
      ['company-info', 'tob-area', 'footer', 'toolbar'].map((id) => {
        const e = document.getElementById(id);
        e.classList.add('hidden');
        return getComputedStyle(e).display !== 'none';
      }));
    assert.deepEqual(shown, [true, true, true, true]);
  });

  it('moves the ladder up when the statistics bars are hidden', async () => {
    p = await suite.open({ dismissSplash: true });
    const top = async () => (await box('#book-container')).y;
    const withStats = await top();
    await p.page.uncheck('#stats-checkbox');
    const bars = (await box('#book-fixed')).y;
    assert.ok((await top()) < withStats);
    assert.equal(bars, (await box('#company-info')).y + (await box('#company-info')).height);
  });

  it('keeps the splash above the dialog', async () => {
    p = await suite.open({});
    await p.page.evaluate(() => document.getElementById('settings-overlay').classList.remove('hidden'));
    const topmost = await p.page.evaluate(() => document.elementFromPoint(380, 225).closest('.modal-overlay').id);
    assert.equal(topmost, 'splash-overlay');
  });

  it('colours the rows of time and sales by direction', async () => {
    p = await suite.open({ dismissSplash: true });
    await p.emit('trade-update', trade(10));
    await p.emit('trade-update', trade(11));
    await p.emit('trade-update', trade(9));
    const colours = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll('#tas-body tr'), (r) => [
        getComputedStyle(r.cells[1]).color,
        getComputedStyle(r.cells[1]).backgroundColor,
      ]));
    assert.deepEqual(colours, [
      ['rgb(220, 50, 50)', 'rgba(220, 50, 50, 0.4)'],
      ['rgb(0, 200, 80)', 'rgba(0, 200, 80, 0.4)'],
      ['rgb(236, 236, 236)', 'rgba(0, 0, 0, 0)'],
    ]);
  });
});
