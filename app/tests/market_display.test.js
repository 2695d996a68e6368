// The ladder, top of book, footer, statistics, time and sales and LULD band as the backend's
// events draw them, and the number formats behind every text.
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { pageSuite } from './support/page_suite.js';
import { book, depthUpdate, level, trade } from './support/payloads.js';

const suite = pageSuite();
let p;
beforeEach(async () => {
  p = await suite.open({ dismissSplash: true });
});

describe('number formats', () => {
  it('fmtPrice: two decimals from 1 up, four below, ties away from zero on the exact value', async () => {
    const cases = [
      [12.5, '12.50'],
      [0.5123, '0.5123'],
      [1, '1.00'],
      [0.99995, '1.0000'],
      [0, '0.0000'],
      [-0, '0.0000'],
      [-0.02, '-0.0200'],
      [-5, '-5.0000'],
      [1.005, '1.00'], // stored just below 1.005
      [1.015, '1.01'], // stored just below 1.015
      [0.125, '0.1250'],
      [1.125, '1.13'], // an exact tie
      [-0.00004, '-0.0000'],
      [1e21, '1000000000000000000000.00'],
      [123456789.125, '123456789.13'],
    ];
    for (const [value, text] of cases) {
      assert.equal(await p.call('fmtPrice', value), text, `fmtPrice(${value})`);
    }
  });

  it('fmtVolume: M with one decimal, K with none, plain below 1000', async () => {
    const cases = [
      [0, '0'],
      [999, '999'],
      [999.5, '1000'],
      [1000, '1K'],
      [2500, '3K'],
      [12345, '12K'],
      [999999, '1000K'],
      [1000000, '1.0M'],
      [1234567, '1.2M'],
      [1250000, '1.3M'],
      [1e16, '10000000000.0M'],
    ];
    for (const [value, text] of cases) {
      assert.equal(await p.call('fmtVolume', value), text, `fmtVolume(${value})`);
    }
  });
});

describe('ladder', () => {
  it('shares one band per level index, one sub-row per exchange, the price in the first', async () => {
    await p.emit('depth-update', depthUpdate({
      bids: [level(100.25, [['ARCA', 300], ['NSDQ', 100]])],
      asks: [level(100.26, [['BATS', 200]])],
    }));
    assert.deepEqual(await p.rows('book-body'), [
      {
        cls: 'price-color-0',
        cells: ['300', 'ARCA', '100.25', '\u2502', '100.26', 'BATS', '200'],
        cellClasses: ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'],
      },
      {
        cls: 'price-color-0',
        cells: ['100', 'NSDQ', '', '\u2502', '', '', ''],
        cellClasses: ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'],
      },
    ]);
  });

  it('fills the shorter side with empty cells, writes L1 for an unnamed exchange, keeps a level without exchanges', async () => {
    await p.emit('depth-update', depthUpdate({
      bids: [level(10, [['', 5]]), level(9.99, []), level(0.5, [[null, 7]])],
      asks: [level(10.01, [['EDGX', 50]])],
    }));
    const rows = (await p.rows('book-body')).map((r) => [r.cls, ...r.cells]);
    assert.deepEqual(rows, [
      ['price-color-0', '5', 'L1', '10.00', '\u2502', '10.01', 'EDGX', '50'],
      ['price-color-1', '', '', '9.99', '\u2502', '', '', ''],
      ['price-color-2', '7', 'L1', '0.5000', '\u2502', '', '', ''],
    ]);
  });

  it('cycles the six level colours and draws nothing for an empty book', async () => {
    await p.emit('depth-update', depthUpdate(book(13)));
    const classes = (await p.rows('book-body')).map((r) => r.cls);
    assert.equal(classes.length, 13);
    assert.equal(classes[5], 'price-color-5');
    assert.equal(classes[6], 'price-color-0');
    assert.equal(classes[11], 'price-color-5');
    assert.equal(classes[12], 'price-color-0');

    await p.emit('depth-update', depthUpdate({ bids: [], asks: [] }));
    assert.deepEqual(await p.rows('book-body'), []);
  });

  it('leaves nothing of the previous ladder behind when the next one differs', async () => {
    await p.emit('depth-update', depthUpdate({
      bids: [level(10, [['ARCA', 3], ['NSDQ', 2], ['BATS', 1]]), level(9, [['IEX', 9]])],
      asks: [level(11, [['EDGX', 4], ['MEMX', 5]])],
    }));
    assert.equal((await p.rows('book-body')).length, 4);
    await p.emit('depth-update', depthUpdate({
      bids: [level(10.5, [])],
      asks: [level(11, [['EDGX', 4]]), level(12, [['', 6]])],
    }));
    const rows = (await p.rows('book-body')).map((r) => [r.cls, ...r.cells]);
    assert.deepEqual(rows, [
      ['price-color-0', '', '', '10.50', '\u2502', '11.00', 'EDGX', '4'],
      ['price-color-1', '', '', '', '\u2502', '12.00', 'L1', '6'],
    ]);
    const classes = (await p.rows('book-body')).map((r) => r.cellClasses);
    assert.ok(classes.every((c) => c.join() === 'bid-size,,bid-price,,ask-price,,ask-size'));
  });

  it('draws every level an update carries, whatever the slider shows', async () => {
    await p.emit('depth-update', depthUpdate(book(20)));
    assert.equal(await p.text('depth-value'), '10');
    assert.equal((await p.rows('book-body')).length, 20);
  });

  it('shows the top of book and the footer, spread with four decimals on top and by fmtPrice below', async () => {
    const cases = [
      [{ best_bid: 12.5, best_ask: 0.5123, spread: 0.01 }, ['12.50', '0.5123', '0.0100', 'Spread: $0.0100']],
      [{ best_bid: 1, best_ask: 2.25, spread: 1.25 }, ['1.00', '2.25', '1.2500', 'Spread: $1.25']],
      [{ best_bid: 100.02, best_ask: 100, spread: -0.02 }, ['100.02', '100.00', '-0.0200', 'Spread: $-0.0200']],
      [{ best_bid: null, best_ask: null, spread: null }, ['--', '--', '--', 'Spread: --']],
      [{ best_bid: undefined, best_ask: 0, spread: undefined }, ['--', '0.0000', '--', 'Spread: --']],
    ];
    for (const [fields, expected] of cases) {
      await p.emit('depth-update', depthUpdate({ ...fields, update_count: 4242 }));
      const shown = [
        await p.text('tob-bid'),
        await p.text('tob-ask'),
        await p.text('tob-spread'),
        await p.text('spread-display'),
      ];
      assert.deepEqual(shown, expected, JSON.stringify(fields));
    }
    assert.equal(await p.text('update-count'), 'Updates: 4242');
  });
});

describe('statistics', () => {
  async function stat(id) {
    return [await p.text(id), await p.className(id)];
  }

  it('colours each value by strict thresholds on the number as received', async () => {
    const plain = 'stat-value';
    const bull = 'stat-value stat-bull';
    const bear = 'stat-value stat-bear';
    const cases = [
      [{ pressure: 1.05 }, 'stat-pressure', ['1.05', plain]],
      [{ pressure: 1.0501 }, 'stat-pressure', ['1.05', bull]],
      [{ pressure: 0.9499 }, 'stat-pressure', ['0.95', bear]],
      [{ pressure: 0.95 }, 'stat-pressure', ['0.95', plain]],
      [{ pressure_z: 0 }, 'stat-zscore', ['+0.00', plain]],
      [{ pressure_z: -0.004 }, 'stat-zscore', ['-0.00', plain]],
      [{ pressure_z: 1.5 }, 'stat-zscore', ['+1.50', bull]],
      [{ pressure_z: -1.01 }, 'stat-zscore', ['-1.01', bear]],
      [{ pressure_z: null }, 'stat-zscore', ['--', plain]],
      [{ cum5: 0.5 }, 'stat-cum5', ['+0.5', plain]],
      [{ cum5: 0.51 }, 'stat-cum5', ['+0.5', bull]],
      [{ cum20: -0.7 }, 'stat-cum20', ['-0.7', bear]],
      [{ cum100: -0.5 }, 'stat-cum100', ['-0.5', plain]],
      [{ cum100: 12.25 }, 'stat-cum100', ['+12.3', bull]],
      [{ upticks: 5, downticks: 2 }, 'stat-ticks', ['\u21915 \u21932', bull]],
      [{ upticks: 4, downticks: 2 }, 'stat-ticks', ['\u21914 \u21932', plain]],
      [{ upticks: 0, downticks: 3 }, 'stat-ticks', ['\u21910 \u21933', bear]],
    ];
    for (const [fields, id, expected] of cases) {
      await p.emit('depth-update', depthUpdate(fields));
      assert.deepEqual(await stat(id), expected, JSON.stringify(fields));
    }
  });

  it('keeps the last positive volume and VWAP', async () => {
    await p.emit('depth-update', depthUpdate({ total_volume: 1234567, vwap: 99.875 }));
    assert.deepEqual([await p.text('stat-vol'), await p.text('stat-vwap')], ['1.2M', '99.88']);
    for (const empty of [0, -5, null]) {
      await p.emit('depth-update', depthUpdate({ total_volume: empty, vwap: empty }));
      assert.deepEqual([await p.text('stat-vol'), await p.text('stat-vwap')], ['1.2M', '99.88']);
    }
    await p.emit('depth-update', depthUpdate({ total_volume: 999.5, vwap: 0.5 }));
    assert.deepEqual(await stat('stat-vol'), ['1000', 'stat-value']);
    assert.deepEqual(await stat('stat-vwap'), ['0.5000', 'stat-value']);
  });
});

describe('time and sales', () => {
  it('marks each trade against the previous price and puts the newest on top', async () => {
    const prices = [10, 10, 10.01, 9.5, 9.5];
    for (const price of prices) {
      await p.emit('trade-update', trade(price, { time: `t${price}`, size: 7 }));
    }
    await p.emit('trade-update', trade(0.25, { time: '09:31:05', exchange: null, size: 300 }));
    const rows = await p.rows('tas-body');
    assert.deepEqual(rows.map((r) => r.cls), ['tas-down', 'tas-flat', 'tas-down', 'tas-up', 'tas-flat', 'tas-flat']);
    assert.deepEqual(rows[0].cells, ['09:31:05', '0.2500', '300', '']);
    assert.deepEqual(rows[0].cellClasses, ['', 'tas-down', 'tas-down', '']);
    assert.deepEqual(rows[3].cells, ['t10.01', '10.01', '7', 'ARCA']);
  });

  it('keeps at most 200 rows, dropping the oldest', async () => {
    await p.page.evaluate(() => {
      for (let i = 1; i <= 201; i++) {
        window.__test.emit('trade-update', { time: `#${i}`, price: 10 + i / 100, size: i, exchange: 'X' });
      }
    });
    const rows = await p.rows('tas-body');
    assert.equal(rows.length, 200);
    assert.equal(rows[0].cells[0], '#201');
    assert.equal(rows[199].cells[0], '#2');
  });

  it('draws a burst of events handed over in one call as it draws them one by one', async () => {
    const events = [];
    for (let i = 0; i < 260; i++) {
      events.push(['trade-update', trade(10 + ((i * 7) % 5) / 100, { time: `#${i}`, size: i })]);
      if (i % 40 === 0) {
        events.push(['depth-update', depthUpdate({ ...book(3 + (i % 4)), update_count: i, upticks: i })]);
      }
    }
    const drawn = () => p.page.evaluate(() =>
      ['book-body', 'tas-body', 'stats-bar', 'update-count'].map((id) => document.getElementById(id).outerHTML));
    for (const [event, payload] of events) {
      await p.emit(event, payload);
    }
    const oneByOne = await drawn();

    p = await suite.open({ dismissSplash: true });
    await p.page.evaluate((all) => {
      for (const [event, payload] of all) {
        window.__test.emit(event, payload);
      }
    }, events);
    assert.deepEqual(await drawn(), oneByOne);
    assert.equal((await p.rows('tas-body')).length, 200);
  });

  it('goes on after a trade whose price was not a number', async () => {
    await p.emit('trade-update', trade(null));
    await p.emit('trade-update', trade(10));
    const rows = await p.rows('tas-body');
    assert.equal(rows.length, 2);
    assert.deepEqual(rows[0].cells.slice(0, 2), ['09:30:00', '10.00']);
    assert.equal(rows[0].cls, 'tas-flat');
  });
});

describe('LULD band', () => {
  it('shows the band with each update, also while the LULD box is clear', async () => {
    assert.equal(await p.displayed('luld-bar'), false);
    await p.emit('luld-update', { symbol: 'AAPL', limit_up: 105.5, limit_down: 0.95, indicator: null });
    assert.equal(await p.inlineDisplay('luld-bar'), 'flex');
    assert.equal(await p.displayed('luld-bar'), true);
    assert.deepEqual([await p.text('luld-up'), await p.text('luld-down')], ['105.50', '0.9500']);
    assert.equal(await p.page.isChecked('#luld-checkbox'), false);
  });
});

describe('feed texts are shown as text, never as markup', () => {
  it('exchange names, trade times, company and depth-status texts', async () => {
    const markup = '<img src=x onerror="window.__hit=1"><b>bold</b>';
    await p.emit('depth-update', depthUpdate({
      bids: [level(10, [[markup, 1]])],
      asks: [level(10.01, [['<i>x</i>', 2]])],
    }));
    await p.emit('trade-update', trade(10, { time: markup, exchange: '<u>EX</u>' }));
    await p.emit('company-info', { long_name: markup, industry: '<s>i</s>', category: '&amp;' });
    await p.emit('depth-status', markup);
    const found = await p.page.evaluate(() => ({
      elements: document.querySelectorAll('img, b, i, u, s').length,
      hit: window.__hit === 1,
    }));
    assert.deepEqual(found, { elements: 0, hit: false });
    const ladder = await p.rows('book-body');
    assert.equal(ladder[0].cells[1], markup);
    assert.equal(ladder[0].cells[5], '<i>x</i>');
    const tas = await p.rows('tas-body');
    assert.deepEqual([tas[0].cells[0], tas[0].cells[3]], [markup, '<u>EX</u>']);
    assert.equal(await p.text('company-info'), `${markup} | <s>i</s> / &amp;`);
    assert.equal(await p.text('depth-status-bar'), markup);
  });
});
