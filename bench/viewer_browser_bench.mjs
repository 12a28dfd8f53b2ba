// SPDX-License-Identifier: Apache-2.0
// The viewer's times as the reader sees them, in headless Chromium:
//
//   NODE_PATH=tools/sprint-view/tests/node_modules node bench/viewer_browser_bench.mjs VIEWER DOCUMENT
//
// First, with a server and a cache of its own, a bookmark at 99.9 % opened
// cold: until the page shows its text (formatted as far as known, with a
// notice), and until it shows it exactly.  Then, with an empty cache: the
// page opened until its first screen is shown (page load included); then, once indexed, Home, a click in the middle of
// the bar and End (10 of each, in alternation); last, 100 Page Downs from
// the start, each timed by the longest the page went without drawing a
// frame from the key until the pieces beyond the screen were fetched and
// the far ones dropped (a stall is such a gap over 100 ms), and the page's
// memory after them (its script heap and its count of DOM nodes, from the
// browser's own metrics).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(join(process.cwd(), 'x.js'));
const { chromium } = require('playwright-core');
const [viewer, document] = process.argv.slice(2);
async function start() {
  const cache = mkdtempSync(join(tmpdir(), 'viewer-bench.'));
  const server = spawn(viewer, [document], { env: { ...process.env, XDG_CACHE_HOME: cache }, stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((done) => createInterface({ input: server.stdout }).once('line', done));
  return { cache, server, address };
}
function stop({ cache, server }) {
  server.kill('SIGTERM');
  rmSync(cache, { recursive: true, force: true });
}
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
let page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
const ready = () => page.waitForSelector('body[data-ready="1"]', { state: 'attached', timeout: 60000 });

const coldServer = await start();
let t = performance.now();
await page.goto(coldServer.address + '#d=0&p=' + Math.floor(statSync(document).size * 0.999));
await ready();
const shownCold = performance.now() - t;
const noticed = await page.evaluate(() => !document.getElementById('notice').hidden);
await page.waitForSelector('#notice', { state: 'hidden', timeout: 120000 });
await ready();
console.log('a bookmark at 99.9 % opened cold: shown after ' + shownCold.toFixed(0) + ' ms (page load included' +
  (noticed ? ', formatting still being found' : ', exact') + '), exactly after ' + (performance.now() - t).toFixed(0) + ' ms');
await page.close();
stop(coldServer);

const { cache, server, address } = await start();
page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
t = performance.now();
await page.goto(address + '#d=0');
await ready();
const [firstFetched, firstShown] = (await page.evaluate(() => document.body.dataset.shown)).split(' ').map(Number);
console.log('first screen in the browser (page load included): ' + (performance.now() - t).toFixed(0) + ' ms; of which ' +
  'the page\'s jump to the window fetched ' + firstFetched.toFixed(0) + ' ms, shown ' + firstShown.toFixed(0) + ' ms');
await page.waitForFunction(() => /chunks/.test(document.getElementById('progress').textContent), null, { timeout: 60000 });
const box = await page.$eval('#track', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
const actions = {
  start: () => page.keyboard.press('Home'),
  middle: () => page.mouse.click(box.x, box.y),
  end: () => page.keyboard.press('End'),
};
// The page's own clock (app.js, data-shown and data-filled of <body>):
// from the key or click to the window fetched, to the screen laid out with
// it, and to the windows on either side fetched too.
const times = {};
await page.click('#scroller');
for (let i = 0; i < 10; ++i) {
  for (const [name, act] of Object.entries(actions)) {
    await act();
    await ready();
    const [fetched, shown] = (await page.evaluate(() => document.body.dataset.shown)).split(' ').map(Number);
    const filled = Number(await page.evaluate(() => document.body.dataset.filled));
    (times[name] ??= []).push([fetched, shown, filled]);
  }
}
const median = (name, k) => times[name].map((v) => v[k]).sort((a, b) => a - b)[5];
for (const name of Object.keys(times))
  console.log('screen at the ' + name + ' once indexed: fetched ' + median(name, 0).toFixed(1) + ' ms, shown ' +
    median(name, 1).toFixed(1) + ' ms, neighbours fetched ' + median(name, 2).toFixed(1) + ' ms (medians of 10)');
console.log('end / start (shown): ' + (median('end', 1) / median('start', 1)).toFixed(2));

// Page Down: the page's frames, stamped by requestAnimationFrame.
await page.keyboard.press('Home');
await ready();
await page.evaluate(() => {
  globalThis.frames_ = [];
  globalThis.long_ = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) globalThis.long_.push(e.duration); })
    .observe({ type: 'longtask' });
  const stamp = (t) => { globalThis.frames_.push(performance.now()); requestAnimationFrame(stamp); };
  requestAnimationFrame(stamp);
});
const gaps = [];
const waits = [];
const trims = [];
for (let i = 0; i < 100; ++i) {
  const start = await page.evaluate(() => { delete document.body.dataset.trimmed; return performance.now(); });
  await page.keyboard.press('PageDown');
  await page.waitForTimeout(30);
  await ready();
  waits.push(await page.evaluate((from) => performance.now() - from, start));
  trims.push(Number(await page.evaluate(() => document.body.dataset.trimmed || 0)));
  await page.waitForTimeout(20);
  gaps.push(await page.evaluate((from) => {
    const stamps = [from, ...globalThis.frames_.filter((t) => t > from), performance.now()];
    let most = 0;
    for (let k = 1; k < stamps.length; ++k) most = Math.max(most, stamps[k] - stamps[k - 1]);
    globalThis.frames_ = [];
    return most;
  }, start));
}
gaps.sort((a, b) => a - b);
console.log('100 Page Downs: ' + gaps.filter((g) => g > 100).length + ' with a frame gap over 100 ms, over 50 ms: ' +
  gaps.filter((g) => g > 50).length + '; longest gap median ' + gaps[50].toFixed(1) + ' ms, 90th ' + gaps[90].toFixed(1) +
  ' ms, worst ' + gaps[99].toFixed(1) + ' ms');
const long = await page.evaluate(() => globalThis.long_);
console.log('long tasks (over 50 ms) in them: ' + long.length + (long.length ? ', longest ' + Math.max(...long).toFixed(0) + ' ms' : '') +
  '; key to chunks fetched and dropped: ' + waits.filter((w) => w > 100).length + ' over 100 ms; the trimming of chunks: ' +
  trims.filter((t) => t > 100).length + ' over 100 ms, longest ' + Math.max(...trims).toFixed(1) + ' ms');
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const text = await page.evaluate(() => document.getElementById('sheet').textContent.length);
console.log('the page after them: script heap ' + (metrics.JSHeapUsedSize / (1 << 20)).toFixed(1) + ' MiB, ' +
  metrics.Nodes + ' DOM nodes, ' + (text / 1024).toFixed(0) + ' KiB of text in the sheet');
await browser.close();
stop({ cache, server });
