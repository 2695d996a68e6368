// Opens the page in headless Chromium behind the stand-in shell and gives the tests short ways
// to read it, emit events and look at what the page invoked. In the tests the page's clock is
// fake and paused: its timers run only when a test advances time, so nothing depends on the
// machine's speed.
import { chromium } from 'playwright-core';

import { startPageServer } from './page_server.js';
import { DEFAULT_SETTINGS, DEFAULT_STATE, VERSION, installShell } from './shell_stand_in.js';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Generous, for machines under load; tests wait for conditions, never for fixed times.
export const WAIT_MS = 20000;

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// A tab of its own context that loads the page behind the stand-in shell; with fakeClock the
// page's clock stands still until a test advances it.
export async function openTab(browser, server, { fakeClock }) {
  const context = await browser.newContext({ viewport: { width: 760, height: 450 } });
  if (fakeClock) {
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1000);
  }
  await context.addInitScript(installShell);
  return new PageDriver(await context.newPage(), server, fakeClock);
}

// One browser, page server and tab for a test file; each open() loads the page anew in the tab.
export async function startSuite(serverOptions) {
  const [browser, server] = await Promise.all([launchBrowser(), startPageServer(serverOptions)]);
  const driver = await openTab(browser, server, { fakeClock: true });
  return {
    browser,
    server,
    open: (options) => driver.load(options),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export class PageDriver {
  constructor(page, server, fakeClock) {
    this.page = page;
    this.server = server;
    this.fakeClock = fakeClock;
    this.resetRecords();
    page.on('pageerror', (error) => this.errors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') {
        this.consoleErrors.push(message.text());
      }
    });
    page.on('dialog', (dialog) => {
      this.alerts.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
  }

  resetRecords() {
    this.errors = [];
    this.consoleErrors = [];
    this.alerts = [];
  }

  // options: state (merged into the default "get_state" result), settings, protocol (of the
  // connections the stand-in reports), answers ({name: {result} | {error} | {pending: true}}),
  // width and height of the window, dismissSplash, noVersionRequest (the inline script is not
  // expected to run).
  async load(options = {}) {
    const { page } = this;
    await page.setViewportSize({ width: options.width ?? 760, height: options.height ?? 450 });
    await page.goto(this.server.blankUrl);
    const config = {
      state: { ...DEFAULT_STATE, ...options.state },
      settings: { ...DEFAULT_SETTINGS, ...options.settings },
      protocol: options.protocol ?? 'quic',
      version: VERSION,
      answers: options.answers ?? {},
    };
    await page.evaluate((c) => sessionStorage.setItem('shell-stand-in', c), JSON.stringify(config));
    this.resetRecords();
    await page.goto(this.server.url);
    await this.waitForCall(options.noVersionRequest ? 'get_state' : 'get_version');
    if (options.dismissSplash) {
      await this.dismissSplash();
    }
    return this;
  }

  // Every recorded invocation, or those of one command: [{name, args}].
  calls(name) {
    return this.page.evaluate(
      (n) => window.__test.calls.filter((c) => n === undefined || c.name === n),
      name,
    );
  }

  async waitForCall(name, count = 1) {
    await this.page.waitForFunction(
      ([n, k]) => window.__test && window.__test.calls.filter((c) => c.name === n).length >= k,
      [name, count],
      { timeout: WAIT_MS },
    );
    return this.calls(name);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]);
  }

  answer(name, outcome) {
    return this.page.evaluate(
      ([n, o]) => {
        window.__test.answers[n] = o;
      },
      [name, outcome],
    );
  }

  // Settles the oldest pending invocation of that command, then lets the page react.
  async settle(name, outcome) {
    await this.page.evaluate(([n, o]) => window.__test.settle(n, o), [name, outcome]);
    await this.settled();
  }

  // Lets the page's pending promise reactions run.
  settled() {
    return this.page.evaluate(() => Promise.resolve());
  }

  // Advances the page's fake clock, running the timers that fall due.
  advance(ms) {
    return this.page.clock.runFor(ms);
  }

  violations() {
    return this.page.evaluate(() => window.__test.violations.slice());
  }

  text(id) {
    return this.page.evaluate((i) => document.getElementById(i).textContent, id);
  }

  className(id) {
    return this.page.evaluate((i) => document.getElementById(i).className, id);
  }

  inlineDisplay(id) {
    return this.page.evaluate((i) => document.getElementById(i).style.display, id);
  }

  displayed(id) {
    return this.page.evaluate(
      (i) => getComputedStyle(document.getElementById(i)).display !== 'none',
      id,
    );
  }

  focusedId() {
    return this.page.evaluate(() => document.activeElement && document.activeElement.id);
  }

  // The cells' texts of each row of a table body, and the classes of the row and its cells.
  rows(id) {
    return this.page.evaluate(
      (i) =>
        Array.from(document.getElementById(i).rows, (row) => ({
          cls: row.className,
          cells: Array.from(row.cells, (cell) => cell.textContent),
          cellClasses: Array.from(row.cells, (cell) => cell.className),
        })),
      id,
    );
  }

  // Runs a function of the page script on the arguments and returns its result.
  call(functionName, ...args) {
    return this.page.evaluate(([f, a]) => window[f](...a), [functionName, args]);
  }

  async dismissSplash() {
    const viewport = this.page.viewportSize();
    await this.page.mouse.click(viewport.width / 2, viewport.height / 2);
    if (this.fakeClock) {
      await this.advance(250);
    }
    await this.page.waitForSelector('#splash-overlay.hidden', { state: 'attached', timeout: WAIT_MS });
  }
}
