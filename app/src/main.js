// The page's behaviour: talks to the backend through the shell's commands and events, draws the
// ladder, statistics and time and sales, and serves the controls, the settings dialog, the keys
// and the splash. Everything from the feed or the backend goes into the page as text.
'use strict';

const invoke = __SHELL__.core.invoke;
const listen = __SHELL__.event.listen;

const MAX_TAS_ROWS = 200;
const NUM_PRICE_COLORS = 6;
const DEPTH_DEBOUNCE_MS = 300;
const SPLASH_FADE_MS = 250;
const LADDER_SEPARATOR = '\u2502';

// Connection controls and status.
const symbolInput = document.getElementById('symbol-input');
const connectBtn = document.getElementById('connect-btn');
const statusDot = document.getElementById('status-dot');
const statusText = document.getElementById('status-text');
const depthSlider = document.getElementById('depth-slider');
const depthValue = document.getElementById('depth-value');
const statsCheckbox = document.getElementById('stats-checkbox');
const statsBar = document.getElementById('stats-bar');
const volumeBar = document.getElementById('volume-bar');
const aotCheckbox = document.getElementById('aot-checkbox');
const companyInfo = document.getElementById('company-info');
const luldCheckbox = document.getElementById('luld-checkbox');
const luldDot = document.getElementById('luld-dot');
const luldBar = document.getElementById('luld-bar');
const luldUp = document.getElementById('luld-up');
const luldDown = document.getElementById('luld-down');
const depthStatusBar = document.getElementById('depth-status-bar');

// Market display.
const tobBid = document.getElementById('tob-bid');
const tobAsk = document.getElementById('tob-ask');
const tobSpread = document.getElementById('tob-spread');
const bookBody = document.getElementById('book-body');
const spreadDisp = document.getElementById('spread-display');
const updateDisp = document.getElementById('update-count');
const tasBody = document.getElementById('tas-body');
const statPressure = document.getElementById('stat-pressure');
const statZscore = document.getElementById('stat-zscore');
const statCum100 = document.getElementById('stat-cum100');
const statCum20 = document.getElementById('stat-cum20');
const statCum5 = document.getElementById('stat-cum5');
const statTicks = document.getElementById('stat-ticks');
const statVol = document.getElementById('stat-vol');
const statVwap = document.getElementById('stat-vwap');

let connected = false;
let splashVisible = true;
let lastTradePrice = null;
let lastBids = [];
let lastAsks = [];
let depthDebounceTimer = null;

function ignore() {}

// ---- Number texts ----

// x rounded to n decimals on its exact binary value, ties away from zero, always in plain
// digits; a negative x keeps its "-" even when every digit rounds to zero.
function fixed(x, n) {
  if (typeof x !== 'number' || !Number.isFinite(x)) {
    return '--';
  }
  if (Math.abs(x) < 1e21) {
    return x.toFixed(n);
  }
  // Doubles this large are whole numbers, which toFixed would write with an exponent.
  const digits = BigInt(x).toString();
  return n > 0 ? digits + '.' + '0'.repeat(n) : digits;
}

function plain(n) {
  return n === null || n === undefined ? '' : String(n);
}

function fmtPrice(p) {
  return p >= 1 ? fixed(p, 2) : fixed(p, 4);
}

function fmtVolume(v) {
  if (v >= 1000000) {
    return fixed(v / 1000000, 1) + 'M';
  }
  if (v >= 1000) {
    return fixed(v / 1000, 0) + 'K';
  }
  return fixed(v, 0);
}

function isNumber(v) {
  return typeof v === 'number';
}

// ---- Ladder ----

function td(row, text, cls) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (cls) {
    cell.className = cls;
  }
  row.appendChild(cell);
}

function exchangeName(entry) {
  return entry[0] ? String(entry[0]) : 'L1';
}

// One ladder row with its seven cells, each holding a text node.
const LADDER_ROW = (() => {
  const row = document.createElement('tr');
  for (const cls of ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size']) {
    td(row, '', cls);
    row.lastChild.appendChild(document.createTextNode(''));
  }
  row.cells[3].firstChild.data = LADDER_SEPARATOR;
  return row;
})();

function setCellText(cell, text) {
  const node = cell.firstChild;
  if (node.data !== text) {
    node.data = text;
  }
}

// Replaces the ladder's rows by the rows of the two lists. The rows already on the page are
// rewritten in place and only the difference in their number is added or removed: the result
// is the same as a rebuild, at a fraction of the cost, and the page still lays out once.
function renderBook(bids, asks) {
  const existing = bookBody.rows;
  const added = document.createDocumentFragment();
  let r = 0;
  const count = Math.max(bids.length, asks.length);
  for (let i = 0; i < count; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidEx = (bid && bid.exchanges) || [];
    const askEx = (ask && ask.exchanges) || [];
    const sub = Math.max(bidEx.length, askEx.length, 1);
    const colour = 'price-color-' + (i % NUM_PRICE_COLORS);
    for (let s = 0; s < sub; s++, r++) {
      let row = existing[r];
      if (row === undefined) {
        row = LADDER_ROW.cloneNode(true);
        added.appendChild(row);
      }
      if (row.className !== colour) {
        row.className = colour;
      }
      const cells = row.cells;
      const b = bidEx[s];
      const a = askEx[s];
      setCellText(cells[0], b ? plain(b[1]) : '');
      setCellText(cells[1], b ? exchangeName(b) : '');
      setCellText(cells[2], s === 0 && bid ? fmtPrice(bid.price) : '');
      setCellText(cells[4], s === 0 && ask ? fmtPrice(ask.price) : '');
      setCellText(cells[5], a ? exchangeName(a) : '');
      setCellText(cells[6], a ? plain(a[1]) : '');
    }
  }
  while (existing.length > r) {
    bookBody.deleteRow(-1);
  }
  bookBody.appendChild(added);
}

function renderVisibleDepth(depth) {
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
}

// ---- Statistics ----

function setStat(el, text, bull, bear) {
  el.textContent = text;
  el.className = bull ? 'stat-value stat-bull' : bear ? 'stat-value stat-bear' : 'stat-value';
}

function signed(v, decimals) {
  return (v >= 0 ? '+' : '') + fixed(v, decimals);
}

function setCum(el, v) {
  setStat(el, signed(v, 1), v > 0.5, v < -0.5);
}

function updateStats(d) {
  const p = d.pressure;
  setStat(statPressure, fixed(p, 2), p > 1.05, p < 0.95);
  const z = d.pressure_z;
  if (z === null || z === undefined) {
    setStat(statZscore, '--', false, false);
  } else {
    setStat(statZscore, signed(z, 2), z > 1, z < -1);
  }
  setCum(statCum100, d.cum100);
  setCum(statCum20, d.cum20);
  setCum(statCum5, d.cum5);
  const u = d.upticks;
  const w = d.downticks;
  setStat(statTicks, '\u2191' + plain(u) + ' \u2193' + plain(w), u > w + 2, w > u + 2);
  if (isNumber(d.total_volume) && d.total_volume > 0) {
    statVol.textContent = fmtVolume(d.total_volume);
  }
  if (isNumber(d.vwap) && d.vwap > 0) {
    statVwap.textContent = fmtPrice(d.vwap);
  }
}

function resetStats() {
  for (const el of [statPressure, statZscore, statCum100, statCum20, statCum5, statTicks,
    statVol, statVwap]) {
    setStat(el, '--', false, false);
  }
}

function isAbsent(v) {
  return v === null || v === undefined;
}

function onDepthUpdate(d) {
  lastBids = d.bids || [];
  lastAsks = d.asks || [];
  renderBook(lastBids, lastAsks);
  tobBid.textContent = isAbsent(d.best_bid) ? '--' : fmtPrice(d.best_bid);
  tobAsk.textContent = isAbsent(d.best_ask) ? '--' : fmtPrice(d.best_ask);
  tobSpread.textContent = isAbsent(d.spread) ? '--' : fixed(d.spread, 4);
  updateDisp.textContent = 'Updates: ' + plain(d.update_count);
  spreadDisp.textContent = isAbsent(d.spread) ? 'Spread: --' : 'Spread: $' + fmtPrice(d.spread);
  updateStats(d);
}

// ---- Time and sales ----

// Trades of the current task with their directions, newest last, at most the rows the table
// keeps. The shell hands the page a burst of events in one call; the burst's rows go in when
// the call is over, in one insertion, before the page is next drawn. A trade that newer rows
// would push out is never built, though its price still sets the next row's direction.
let pendingTrades = [];

function onTrade(trade) {
  const price = trade.price;
  let direction = 'tas-flat';
  if (lastTradePrice !== null && price !== lastTradePrice) {
    direction = price > lastTradePrice ? 'tas-up' : 'tas-down';
  }
  lastTradePrice = price;
  if (pendingTrades.length === 0) {
    queueMicrotask(insertPendingTrades);
  }
  pendingTrades.push({ trade, direction });
  if (pendingTrades.length > MAX_TAS_ROWS) {
    pendingTrades.shift();
  }
}

function tradeRow({ trade, direction }) {
  const row = document.createElement('tr');
  row.className = direction;
  td(row, plain(trade.time), '');
  td(row, fmtPrice(trade.price), direction);
  td(row, plain(trade.size), direction);
  td(row, plain(trade.exchange), '');
  return row;
}

function insertPendingTrades() {
  const added = document.createDocumentFragment();
  for (let i = pendingTrades.length - 1; i >= 0; i--) {
    added.appendChild(tradeRow(pendingTrades[i]));
  }
  pendingTrades = [];
  tasBody.insertBefore(added, tasBody.firstChild);
  while (tasBody.rows.length > MAX_TAS_ROWS) {
    tasBody.deleteRow(-1);
  }
}

function clearTrades() {
  pendingTrades = [];
  tasBody.replaceChildren();
}

// ---- LULD band ----

function hideLuldBand() {
  luldBar.style.display = 'none';
  luldUp.textContent = '--';
  luldDown.textContent = '--';
}

function onLuldUpdate(band) {
  luldUp.textContent = fmtPrice(band.limit_up);
  luldDown.textContent = fmtPrice(band.limit_down);
  luldBar.style.display = 'flex';
}

// ---- Connection ----

function companyText(info) {
  const name = plain(info.long_name);
  const industry = plain(info.industry);
  const category = plain(info.category);
  return industry || category ? name + ' | ' + industry + ' / ' + category : name;
}

function showConnectedButton(isConnected) {
  connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
  connectBtn.className = isConnected ? 'connected' : '';
}

function setStatsVisible(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

async function init() {
  try {
    const state = await invoke('get_state');
    if (typeof state.symbol === 'string' && state.symbol !== '') {
      symbolInput.value = state.symbol;
    }
    depthSlider.value = String(state.depth);
    depthValue.textContent = plain(state.depth);
    if (state.connected === true) {
      connected = true;
      statusDot.className = 'connected';
      statusText.textContent = state.symbol ? state.symbol : 'Connected';
      showConnectedButton(true);
    }
    if (!isAbsent(state.company_info)) {
      companyInfo.textContent = companyText(state.company_info);
    }
    statsCheckbox.checked = state.stats_visible === true;
    setStatsVisible(state.stats_visible === true);
    aotCheckbox.checked = state.always_on_top === true;
  } catch (error) {
    console.error('init failed:', error);
  }
  if (!connected) {
    symbolInput.focus();
  }
}

async function handleConnect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (symbol === '') {
    return;
  }
  symbolInput.value = symbol;
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  lastTradePrice = null;
  clearTrades();
  resetStats();
  try {
    await invoke('connect', { symbol, depth: parseInt(depthSlider.value, 10) });
  } catch (error) {
    statusText.textContent = 'Error: ' + error;
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  try {
    await invoke('disconnect');
  } catch (error) {
    statusText.textContent = 'Error: ' + error;
  }
  connectBtn.disabled = false;
}

function clearDisplay() {
  lastTradePrice = null;
  resetStats();
  companyInfo.textContent = '';
  lastBids = [];
  lastAsks = [];
  renderBook([], []);
  tobBid.textContent = '--';
  tobAsk.textContent = '--';
  tobSpread.textContent = '--';
  spreadDisp.textContent = 'Spread: --';
  updateDisp.textContent = '';
  depthStatusBar.classList.add('hidden');
  depthStatusBar.textContent = '';
}

function protocolLabel(protocol) {
  if (protocol === 'quic') {
    return 'QUIC';
  }
  return protocol === 'quic-tunnel' ? 'Tunnel' : 'WebSocket';
}

function onConnectionStatus(status) {
  connected = status.connected === true;
  statusDot.className = connected ? 'connected' : 'disconnected';
  if (connected) {
    statusText.textContent = protocolLabel(status.protocol);
  } else {
    statusText.textContent = 'Disconnected';
    clearDisplay();
  }
  showConnectedButton(connected);
  connectBtn.disabled = false;
}

function onDepthStatus(text) {
  if (text) {
    depthStatusBar.textContent = String(text);
    depthStatusBar.classList.remove('hidden');
  } else {
    depthStatusBar.classList.add('hidden');
    depthStatusBar.textContent = '';
  }
}

function onLuldConnectionStatus(status) {
  const isConnected = status.connected === true;
  luldDot.className = isConnected ? 'luld-dot connected' : 'luld-dot disconnected';
  if (!isConnected) {
    hideLuldBand();
  }
}

// ---- Depth: slider and keys share one debounced request ----

function scheduleSetDepth(depth) {
  clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    invoke('set_depth', { depth }).catch(ignore);
  }, DEPTH_DEBOUNCE_MS);
}

function showDepth(depth) {
  depthValue.textContent = plain(depth);
  renderVisibleDepth(depth);
  scheduleSetDepth(depth);
}

function adjustDepth(delta) {
  const cur = parseInt(depthSlider.value, 10);
  const next = Math.min(Math.max(cur + delta, Number(depthSlider.min)), Number(depthSlider.max));
  if (next === cur) {
    return;
  }
  depthSlider.value = String(next);
  showDepth(next);
}

// ---- Element and event handlers ----

function onSymbolKey(event) {
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    invoke('close_window').catch(ignore);
    return;
  }
  if (event.key === 'Enter') {
    handleConnect();
  }
}

symbolInput.addEventListener('keydown', onSymbolKey);
connectBtn.addEventListener('click', () => (connected ? handleDisconnect() : handleConnect()));
depthSlider.addEventListener('input', () => showDepth(parseInt(depthSlider.value, 10)));
statsCheckbox.addEventListener('change', () => {
  setStatsVisible(statsCheckbox.checked);
  invoke('set_stats_visible', { visible: statsCheckbox.checked }).catch(ignore);
});
aotCheckbox.addEventListener('change', () => {
  invoke('set_always_on_top', { enabled: aotCheckbox.checked }).catch(ignore);
});
luldCheckbox.addEventListener('change', () => {
  invoke('set_luld_enabled', { enabled: luldCheckbox.checked }).catch(ignore);
  if (!luldCheckbox.checked) {
    hideLuldBand();
  }
});
document.getElementById('splash-overlay').addEventListener('click', () => dismissSplash());
document.addEventListener('keydown', (event) => onDocumentKey(event));

listen('depth-update', (e) => onDepthUpdate(e.payload));
listen('connection-status', (e) => onConnectionStatus(e.payload));
listen('company-info', (e) => {
  companyInfo.textContent = companyText(e.payload);
});
listen('trade-update', (e) => onTrade(e.payload));
listen('luld-connection-status', (e) => onLuldConnectionStatus(e.payload));
listen('luld-update', (e) => onLuldUpdate(e.payload));
listen('depth-status', (e) => onDepthStatus(e.payload));

// ---- Settings dialog ----

const settingsBtn = document.getElementById('settings-btn');
const settingsOverlay = document.getElementById('settings-overlay');
const settingsRemote = document.getElementById('settings-remote');
const settingsApiKey = document.getElementById('settings-apikey');
const settingsSave = document.getElementById('settings-save');
const settingsCancel = document.getElementById('settings-cancel');
const settingsProtocol = document.getElementById('settings-protocol');
const settingsQuicUrl = document.getElementById('settings-quic-url');
const tunnelFields = document.getElementById('tunnel-fields');
const settingsTunnelQuicUrl = document.getElementById('settings-tunnel-quic-url');
const settingsTunnelHost = document.getElementById('settings-tunnel-host');
const apikeyToggle = document.getElementById('apikey-toggle');

// The dialog's text fields, where the depth keys only type their character.
const dialogTextFields = [settingsRemote, settingsApiKey, settingsQuicUrl, settingsTunnelQuicUrl,
  settingsTunnelHost];

function showTunnelFields(protocol) {
  tunnelFields.style.display = protocol === 'quic-tunnel' ? 'block' : 'none';
}

function settingsOpen() {
  return !settingsOverlay.classList.contains('hidden');
}

async function openSettings() {
  try {
    const s = await invoke('get_settings');
    settingsRemote.value = plain(s.remote);
    settingsApiKey.value = plain(s.api_key);
    settingsProtocol.value = s.protocol ? String(s.protocol) : 'quic';
    settingsQuicUrl.value = plain(s.quic_url);
    settingsTunnelQuicUrl.value = plain(s.tunnel_quic_url);
    settingsTunnelHost.value = plain(s.tunnel_ibkr_host);
    showTunnelFields(s.protocol);
  } catch (error) {
    console.error('get_settings failed:', error);
  }
  settingsOverlay.classList.remove('hidden');
  settingsApiKey.focus();
}

function closeSettings() {
  settingsOverlay.classList.add('hidden');
}

async function saveSettings() {
  settingsSave.disabled = true;
  try {
    await invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApiKey.value,
      protocol: settingsProtocol.value,
      quicUrl: settingsQuicUrl.value.trim(),
      tunnelQuicUrl: settingsTunnelQuicUrl.value.trim(),
      tunnelIbkrHost: settingsTunnelHost.value.trim(),
    });
    closeSettings();
  } catch (error) {
    alert('Failed to save settings: ' + error);
  }
  settingsSave.disabled = false;
}

function toggleApiKey() {
  const hidden = settingsApiKey.type === 'password';
  settingsApiKey.type = hidden ? 'text' : 'password';
  apikeyToggle.title = hidden ? 'Hide key' : 'Show key';
}

settingsBtn.addEventListener('click', () => openSettings());
settingsCancel.addEventListener('click', () => closeSettings());
settingsOverlay.addEventListener('click', (event) => {
  if (event.target === settingsOverlay) {
    closeSettings();
  }
});
settingsSave.addEventListener('click', () => saveSettings());
apikeyToggle.addEventListener('click', () => toggleApiKey());
settingsProtocol.addEventListener('change', () => showTunnelFields(settingsProtocol.value));

// ---- Keys and splash ----

function onDocumentKey(event) {
  if (splashVisible) {
    dismissSplash();
    return;
  }
  if (event.ctrlKey && event.key === ',') {
    event.preventDefault();
    openSettings();
    return;
  }
  if (event.key === 'Escape') {
    if (settingsOpen()) {
      closeSettings();
    } else {
      openSettings();
    }
    return;
  }
  const focused = document.activeElement;
  if (focused === symbolInput) {
    return;
  }
  if (event.key === '+' || event.key === '=' || event.key === '-') {
    if (!dialogTextFields.includes(focused)) {
      adjustDepth(event.key === '-' ? -1 : 1);
    }
    return;
  }
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    invoke('close_window').catch(ignore);
  }
}

function dismissSplash() {
  if (!splashVisible) {
    return;
  }
  splashVisible = false;
  document.getElementById('splash-overlay').classList.add('fading');
  setTimeout(() => {
    document.getElementById('splash-overlay').classList.add('hidden');
  }, SPLASH_FADE_MS);
}

init();
