// Benchmark of the page in headless Chromium:
//  1. script time of one "depth-update" at depth 50 with 3 exchanges per level (goal: <= 2 ms);
//  2. a soak of 10 depth updates and 500 trades a second (goal: the page keeps up and its JS heap
//     and DOM node count do not grow).
// Events reach the page's handlers as the shell delivers them: JSON text parsed, then handed
// to the listener.
//   node bench/page_bench.js [--updates N] [--seconds S]
import { cpus, loadavg } from 'node:os';
import { parseArgs } from 'node:util';

import { launchBrowser, openTab } from '../support/page_driver.js';
import { startPageServer } from '../support/page_server.js';

const SCRIPT_GOAL_MS = 2;
const DEPTH = 50;
const EXCHANGES_PER_LEVEL = 3;
const DEPTH_UPDATES_PER_SECOND = 10;
const TRADES_PER_SECOND = 500;
const WARM_UP_SECONDS = 5;
const SAMPLE_EVERY_SECONDS = 10;

const { values: options } = parseArgs({
  options: {
    updates: { type: 'string', default: '300' },
    seconds: { type: 'string', default: '60' },
  },
});

// Defined in the page: a market that moves a little with every call, and the delivery of an
// event as the shell does it.
function installFeed([depth, perLevel]) {
  const exchanges = ['ARCA', 'NSDQ', 'BATS', 'EDGX', 'IEX', 'MEMX'];
  let mid = 100;
  let updateCount = 0;
  let tradeCount = 0;
  const randomInt = (n) => Math.floor(Math.random() * n);
  const side = (sign) =>
    Array.from({ length: depth }, (_, i) => {
      const price = Math.round((mid + sign * 0.01 * (i + 1)) * 100) / 100;
      const levelExchanges = Array.from({ length: perLevel }, (_, k) => [
        exchanges[(i + k) % exchanges.length],
        100 * (1 + randomInt(50)),
      ]).sort((a, b) => b[1] - a[1]);
      const total = levelExchanges.reduce((sum, [, size]) => sum + size, 0);
      return { price, total_size: total, exchanges: levelExchanges };
    });
  window.__feed = {
    depthText() {
      mid = Math.max(1, mid + (randomInt(3) - 1) * 0.01);
      updateCount += 25;
      return JSON.stringify({
        bids: side(-1),
        asks: side(1),
        spread: 0.02,
        best_bid: mid - 0.01,
        best_ask: mid + 0.01,
        update_count: updateCount,
        pressure: 0.5 + Math.random(),
        pressure_z: Math.random() * 4 - 2,
        cum100: Math.random() * 20 - 10,
        cum20: Math.random() * 4 - 2,
        cum5: Math.random() * 2 - 1,
        upticks: randomInt(10),
        downticks: randomInt(10),
        total_volume: 1000000 + updateCount * 10,
        vwap: mid,
      });
    },
    tradeText() {
      tradeCount += 1;
      return JSON.stringify({
        time: `09:${String(30 + (tradeCount % 30)).padStart(2, '0')}:00`,
        price: Math.round((mid + (randomInt(3) - 1) * 0.01) * 100) / 100,
        size: 100 * (1 + randomInt(10)),
        exchange: exchanges[tradeCount % exchanges.length],
      });
    },
    deliver(event, text) {
      for (const handler of window.__test.listeners.get(event)) {
        handler({ event, id: 0, payload: JSON.parse(text) });
      }
    },
  };
}

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

async function collectedHeap(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const m = await metrics(cdp);
  return { heapMiB: m.JSHeapUsedSize / 1048576, nodes: m.Nodes, listeners: m.JSEventListeners };
}

async function depthUpdateCost(page, cdp, updates) {
  const before = await metrics(cdp);
  const times = await page.evaluate(async (n) => {
    const result = [];
    for (let i = 0; i < n; i++) {
      const text = window.__feed.depthText();
      const start = performance.now();
      window.__feed.deliver('depth-update', text);
      result.push(performance.now() - start);
      // Let the page render between updates, as it does at ten a second.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }
    return result;
  }, updates);
  const after = await metrics(cdp);
  const per = (name) => ((after[name] - before[name]) * 1000) / updates;
  const sorted = times.slice(10).sort((a, b) => a - b);
  return {
    mean: sorted.reduce((sum, t) => sum + t, 0) / sorted.length,
    median: percentile(sorted, 0.5),
    p95: percentile(sorted, 0.95),
    max: sorted[sorted.length - 1],
    rows: await page.evaluate(() => document.getElementById('book-body').rows.length),
    styleMs: per('RecalcStyleDuration'),
    layoutMs: per('LayoutDuration'),
  };
}

// Runs the feed in the page for `seconds`, trades every 10 ms and a depth update every 100 ms;
// reports the handlers' busy share and the worst lateness of a tick. Ticks the page fell behind
// on are caught up at once, so the rates stay those asked for.
function runFeed(page, seconds) {
  return page.evaluate(
    ([duration, depthPerSecond, tradesPerSecond]) =>
      new Promise((resolve) => {
        const tickMs = 10;
        const tradesPerTick = (tradesPerSecond * tickMs) / 1000;
        const ticksPerDepth = 1000 / depthPerSecond / tickMs;
        const start = performance.now();
        let ticks = 0;
        let busy = 0;
        let worstLateMs = 0;
        let depthUpdates = 0;
        let trades = 0;
        const timer = setInterval(() => {
          const now = performance.now();
          const due = Math.floor((now - start) / tickMs);
          while (ticks < due) {
            worstLateMs = Math.max(worstLateMs, now - (start + (ticks + 1) * tickMs));
            ticks += 1;
            const t0 = performance.now();
            for (let i = 0; i < tradesPerTick; i++) {
              window.__feed.deliver('trade-update', window.__feed.tradeText());
              trades += 1;
            }
            if (ticks % ticksPerDepth === 0) {
              window.__feed.deliver('depth-update', window.__feed.depthText());
              depthUpdates += 1;
            }
            busy += performance.now() - t0;
          }
          if (now - start >= duration * 1000) {
            clearInterval(timer);
            const elapsed = (now - start) / 1000;
            resolve({ elapsed, busyShare: busy / (elapsed * 1000), worstLateMs, depthUpdates, trades });
          }
        }, tickMs);
      }),
    [seconds, DEPTH_UPDATES_PER_SECOND, TRADES_PER_SECOND],
  );
}

function goal(met) {
  return met ? 'goal met' : 'goal MISSED';
}

async function main() {
  const updates = Number(options.updates);
  const seconds = Number(options.seconds);
  const [browser, server] = await Promise.all([launchBrowser(), startPageServer()]);
  try {
    const driver = await openTab(browser, server, { fakeClock: false });
    await driver.load({ dismissSplash: true, state: { depth: DEPTH } });
    const { page } = driver;
    await page.evaluate(installFeed, [DEPTH, EXCHANGES_PER_LEVEL]);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');

    const cost = await depthUpdateCost(page, cdp, updates);
    console.log(`== depth-update at depth ${DEPTH}, ${EXCHANGES_PER_LEVEL} exchanges a level (${cost.rows} ladder rows), ${updates} updates`);
    // Wall-clock times: on a busy machine the mean and the tail carry other programs' time, so
    // the goal is judged on the median.
    console.log(`script per update: median ${cost.median.toFixed(3)} ms (${goal(cost.median <= SCRIPT_GOAL_MS)}: <= ${SCRIPT_GOAL_MS} ms),` +
      ` mean ${cost.mean.toFixed(3)} ms, p95 ${cost.p95.toFixed(3)} ms, max ${cost.max.toFixed(3)} ms` +
      ` (load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores)`);
    console.log(`then rendering per update: style ${cost.styleMs.toFixed(3)} ms, layout ${cost.layoutMs.toFixed(3)} ms`);

    console.log(`== soak: ${DEPTH_UPDATES_PER_SECOND} depth updates and ${TRADES_PER_SECOND} trades a second for ${seconds} s` +
      ` (after ${WARM_UP_SECONDS} s of warm-up)`);
    await runFeed(page, WARM_UP_SECONDS);
    const first = await collectedHeap(cdp);
    const samples = [first];
    let totals = { elapsed: 0, busy: 0, worstLateMs: 0, depthUpdates: 0, trades: 0 };
    for (let done = 0; done < seconds; done += SAMPLE_EVERY_SECONDS) {
      const part = await runFeed(page, Math.min(SAMPLE_EVERY_SECONDS, seconds - done));
      totals = {
        elapsed: totals.elapsed + part.elapsed,
        busy: totals.busy + part.busyShare * part.elapsed,
        worstLateMs: Math.max(totals.worstLateMs, part.worstLateMs),
        depthUpdates: totals.depthUpdates + part.depthUpdates,
        trades: totals.trades + part.trades,
      };
      const sample = await collectedHeap(cdp);
      samples.push(sample);
      console.log(`  t=${Math.round(totals.elapsed)} s: JS heap ${sample.heapMiB.toFixed(2)} MiB, ${sample.nodes} DOM nodes, ${sample.listeners} listeners`);
    }
    const last = samples[samples.length - 1];
    const heapGrowth = last.heapMiB - first.heapMiB;
    // Every due event is delivered by construction; keeping up means time to spare.
    const keptUp = totals.busy / totals.elapsed < 0.5;
    console.log(`delivered ${totals.depthUpdates} depth updates and ${totals.trades} trades in ${totals.elapsed.toFixed(1)} s;` +
      ` handlers busy ${(100 * totals.busy / totals.elapsed).toFixed(1)}% of the time, worst tick ${totals.worstLateMs.toFixed(1)} ms late` +
      ` (${goal(keptUp)}: keeps up)`);
    const steady = Math.abs(heapGrowth) < 1 && last.nodes <= first.nodes;
    console.log(`JS heap ${first.heapMiB.toFixed(2)} -> ${last.heapMiB.toFixed(2)} MiB (${heapGrowth >= 0 ? '+' : ''}${heapGrowth.toFixed(2)} MiB),` +
      ` DOM nodes ${first.nodes} -> ${last.nodes} (${goal(steady)}: no growth)`);
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
