// sprint-view in headless Chromium: the samples and a generated document
// of 100 MiB (browser_test.sh sets the environment: VIEWER, CONVERTER,
// EXAMPLES, BIG, CHROMIUM, NODE_MODULES).
//
// Every check of what is on screen compares the chunks that the sheet
// shows in the browser's viewport with `sprint-convert --chunk N --to html`
// of the same chunks, parsed by the same browser.  Prints "ok - ..." lines
// and "N passed, N failed"; exits 1 on any failure.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, renameSync, rmSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

const env = process.env;
const { chromium } = await import(pathToFileURL(join(env.NODE_MODULES, 'playwright-core', 'index.mjs')).href);

let passed = 0;
let failed = 0;
function check(condition, name, detail = '') {
  if (condition) {
    ++passed;
    console.log('ok - ' + name);
  } else {
    ++failed;
    console.log('not ok - ' + name + (detail !== '' ? ': ' + JSON.stringify(detail).slice(0, 400) : ''));
  }
  return condition;
}

const work = mkdtempSync(join(tmpdir(), 'sprint-view-browser.'));
const vanishing = join(work, 'vanishing.spt');
copyFileSync(join(env.EXAMPLES, 'letter.spt'), vanishing);
const samples = ['codepage', 'letter', 'notes', 'table'];
const paths = [...samples.map((s) => join(env.EXAMPLES, s + '.spt')), env.BIG, vanishing];
const BIG = 4;
const VANISHING = 5;

const server = spawn(env.VIEWER, [env.EXAMPLES, env.BIG, vanishing], {
  env: { ...env, XDG_CACHE_HOME: join(work, 'cache') },
  stdio: ['ignore', 'pipe', 'pipe'],
});
let serverErrors = '';
server.stderr.on('data', (d) => { serverErrors += d; });
const address = await new Promise((resolve, reject) => {
  createInterface({ input: server.stdout }).once('line', resolve);
  server.once('exit', (code) => reject(new Error('sprint-view exited with ' + code + ': ' + serverErrors)));
});

const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: env.CHROMIUM, args });
const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
const problems = [];
context.on('page', watch);
function watch(page) {
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (/Refused to|Content Security Policy/i.test(m.text())) problems.push('policy: ' + m.text());
  });
  page.on('request', (r) => {
    if (!r.url().startsWith(address) && !r.url().startsWith('data:')) problems.push('fetched ' + r.url());
  });
}

// The <main> of sprint-convert --chunk N --to html.
const expected = new Map();
function converted(path, n, hidden) {
  const key = path + ' ' + n + ' ' + hidden;
  if (!expected.has(key)) {
    const out = execFileSync(env.CONVERTER, ['--chunk', String(n), '--to', 'html', ...(hidden ? ['--hidden'] : []), path],
      { env: { ...env, XDG_CACHE_HOME: join(work, 'cache') }, maxBuffer: 64 << 20 }).toString();
    const start = out.indexOf('<main>\n') + 7;
    expected.set(key, out.slice(start, out.lastIndexOf('</main>')));
  }
  return expected.get(key);
}

const ready = (page) => page.waitForSelector('body[data-ready="1"]', { state: 'attached', timeout: 60000 });

// The chunks in the viewport: number, position, markup, and whether the
// sheet's hidden runs are displayed.
function onScreen(page) {
  return page.evaluate(() => {
    const box = document.getElementById('scroller').getBoundingClientRect();
    return [...document.querySelectorAll('#sheet .k')]
      .filter((el) => { const r = el.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; })
      .map((el) => ({ n: Number(el.dataset.n), p: Number(el.dataset.p), html: el.innerHTML }));
  });
}

// What is on screen against sprint-convert --chunk N of the same chunks.
async function sameAsConverted(page, doc, hidden, name) {
  const shown = await onScreen(page);
  const pairs = shown.map((c) => [c.html, converted(paths[doc], c.n, hidden)]);
  const differ = await page.evaluate((list) => list.map(([html, want]) => {
    const t = document.createElement('template');
    t.innerHTML = want;
    return t.innerHTML === html;
  }).map((same, i) => (same ? -1 : i)).filter((i) => i >= 0), pairs);
  check(shown.length > 0 && differ.length === 0,
    name + ': the ' + shown.length + ' chunks on screen (' + (shown[0] ? shown[0].n : '-') + '...) are those of sprint-convert --chunk N',
    differ.length ? { chunk: shown[differ[0]].n, shown: pairs[differ[0]][0].slice(0, 150), want: pairs[differ[0]][1].slice(0, 150) } : shown.length);
  return shown;
}

async function info(page, doc) {
  return page.evaluate((d) => fetch('api/doc/' + d + '/info?build=1').then((r) => r.json()), doc);
}

const hashOf = (page) => Object.fromEntries(new URLSearchParams(new URL(page.url()).hash.slice(1)));

try {
  const page = await context.newPage();

  // --- the list ----------------------------------------------------------
  await page.goto(address);
  await ready(page);
  const listed = await page.$$eval('#docs a', (as) => as.map((a) => a.textContent));
  check(JSON.stringify(listed) === JSON.stringify([...samples.map((s) => s + '.spt'), 'generated-100M.spt', 'vanishing.spt']),
    'a folder and files give a list of the documents', listed);
  await page.click('#docs a >> text=letter.spt');
  await ready(page);
  check(hashOf(page).d === '1', 'a document of the list opens');

  // --- a sample: all of it, hidden text ------------------------------------
  for (const [i, s] of samples.entries()) {
    await page.goto(address + '#d=' + i);
    await ready(page);
    await sameAsConverted(page, i, false, s);
  }
  await page.goto(address + '#d=1');
  await ready(page);
  const hiddenShown = () => page.$$eval('#sheet .h', (hs) => hs.map((h) => getComputedStyle(h).display !== 'none'));
  const before = await hiddenShown();
  check(before.length > 0 && before.every((v) => !v), 'hidden text is in the sheet, not displayed', before);
  await page.check('#hidden');
  await ready(page);
  await page.waitForFunction(() => document.getElementById('doc-style').sheet &&
    document.getElementById('doc-style').href.includes('hidden=1'));
  await page.waitForFunction(() => [...document.querySelectorAll('#sheet .h')].some((h) => getComputedStyle(h).display !== 'none'));
  const after = await hiddenShown();
  check(after.length > 0 && after.every((v) => v), 'with "Hidden text" it is displayed', after);
  await sameAsConverted(page, 1, true, 'letter with hidden text');
  await page.waitForFunction(() => location.hash.includes('h=1'));
  check(true, 'the address keeps the choice of hidden text');

  // --- the generated document ------------------------------------------------
  const big = await context.newPage();
  const opened = Date.now();
  await big.goto(address + '#d=' + BIG);
  await ready(big);
  const first = await sameAsConverted(big, BIG, false, 'first screen');
  check(first[0].n === 0, 'the first screen starts at chunk 0', first[0]);
  console.log('# first screen of 100 MiB after ' + (Date.now() - opened) + ' ms (index being built)');
  let bigInfo = await info(big, BIG);
  for (let i = 0; i < 300 && !bigInfo.complete; ++i) {
    await big.waitForTimeout(100);
    bigInfo = await info(big, BIG);
  }
  check(bigInfo.complete && bigInfo.chunks > 100000, 'the index is built', bigInfo);
  await big.waitForFunction(() => /chunks/.test(document.getElementById('progress').textContent));
  check(true, 'the page shows the index as built');

  // Scrolling: the wheel and the keys, chunks fetched as they come.
  await big.click('#scroller', { position: { x: 10, y: 300 } });
  for (let i = 0; i < 6; ++i) await big.mouse.wheel(0, 1200);
  for (let i = 0; i < 8; ++i) await big.keyboard.press('PageDown');
  await big.waitForTimeout(300);
  await ready(big);
  const scrolled = await sameAsConverted(big, BIG, false, 'after scrolling');
  check(scrolled[0].n > 20, 'the wheel and Page Down go on through the document', scrolled[0].n);
  await big.waitForFunction((p) => location.hash.includes('p=') && !location.hash.includes('p=0&') && !location.hash.endsWith('p=0'));
  check(Number(hashOf(big).p) === scrolled[0].p, 'the address follows the first chunk on screen', [hashOf(big), scrolled[0].p]);
  for (let i = 0; i < 4; ++i) await big.keyboard.press('PageUp');
  await big.waitForTimeout(200);
  await ready(big);
  const up = await onScreen(big);
  check(up[0].n < scrolled[0].n, 'Page Up goes back', [up[0].n, scrolled[0].n]);

  // The bar: a click in its middle opens the middle of the document.
  const track = await big.$eval('#track', (t) => { const r = t.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y, h: r.height }; });
  await big.mouse.click(track.x, track.y + track.h / 2);
  await ready(big);
  const middle = await sameAsConverted(big, BIG, false, 'middle');
  const half = bigInfo.size / 2;
  check(Math.abs(middle[0].p - half) < 64 * 1024, 'a click in the middle of the bar opens the middle', [middle[0].p, half]);
  const thumb = await big.$eval('#thumb', (t) => t.offsetTop / (t.parentElement.clientHeight - t.offsetHeight));
  check(Math.abs(thumb - 0.5) < 0.02, 'the bar shows the place', thumb);

  check(/^(49|50) %$/.test(await big.$eval('#place', (e) => e.textContent)), 'the readout says where the screen is',
    await big.$eval('#place', (e) => e.textContent));

  // The go-to box, and Back through the jumps.
  await big.fill('#to', '25');
  await big.press('#to', 'Enter');
  await ready(big);
  const quarter = await sameAsConverted(big, BIG, false, 'gone to 25 %');
  check(Math.abs(quarter[0].p - bigInfo.size / 4) < 64 * 1024 && /^25 %$/.test(await big.$eval('#place', (e) => e.textContent)),
    'the go-to box goes to a per cent of the document', [quarter[0].p, bigInfo.size / 4]);
  check(await big.evaluate(() => document.activeElement.id === 'scroller'), 'and hands the keys back to the sheet');
  await big.fill('#to', 'soon');
  await big.press('#to', 'Enter');
  check(await big.$eval('#to', (e) => !e.validity.valid), 'a go-to that is no per cent is refused in the box');
  await big.press('#to', 'Escape');
  await big.goBack();
  await ready(big);
  await big.waitForFunction((p) => document.querySelector('#sheet .k') && location.hash.includes('p=' + p), middle[0].p);
  check((await onScreen(big))[0].n === middle[0].n, 'Back returns to the place before the jump', [(await onScreen(big))[0].n, middle[0].n]);
  await big.goForward();
  await ready(big);
  await big.waitForFunction((p) => location.hash.includes('p=' + p), quarter[0].p);
  check((await onScreen(big))[0].n === quarter[0].n, 'and Forward to the place after it');
  await big.goBack();
  await ready(big);

  // Keys after a control was used: the sheet scrolls all the same.
  const scrollTop = () => big.$eval('#scroller', (e) => e.scrollTop);
  const scrollsAfter = async (name, use) => {
    await use();
    await ready(big);
    const before = await scrollTop();
    await big.keyboard.press('PageDown');
    const moved = await big.waitForFunction((b) => document.getElementById('scroller').scrollTop > b, before,
      { timeout: 3000 }).then(() => true, () => false);
    check(moved, 'Page Down scrolls after ' + name);
    await ready(big);
  };
  await scrollsAfter('a click on the hidden text choice', async () => { await big.click('#hidden'); await ready(big); await big.click('#hidden'); });
  await scrollsAfter('a click on Next', () => big.click('#next'));
  await scrollsAfter('a click in the find box', () => big.click('#query'));
  await big.keyboard.press('Escape');
  check(await big.evaluate(() => document.activeElement.id === 'scroller'), 'Escape leaves the find box for the sheet');
  await scrollsAfter('a click in the go-to box', () => big.click('#to'));
  await big.keyboard.press('Escape');

  // A bookmark of the place opens there again.
  await big.waitForFunction((p) => location.hash.includes('p=' + p), middle[0].p);
  const bookmark = big.url();
  const again = await context.newPage();
  await again.goto(bookmark);
  await ready(again);
  const reopened = await sameAsConverted(again, BIG, false, 'bookmark');
  check(reopened[0].n === middle[0].n, 'the bookmarked place opens again at the same chunk', [reopened[0].n, middle[0].n]);
  await again.close();

  // End: the last chunk, at the bottom of the screen.
  await big.keyboard.press('End');
  await ready(big);
  const end = await sameAsConverted(big, BIG, false, 'end');
  check(end[end.length - 1].n === bigInfo.chunks - 1, 'End shows the last chunk', [end[end.length - 1].n, bigInfo.chunks]);
  await big.keyboard.press('Home');
  await ready(big);
  check((await onScreen(big))[0].n === 0, 'Home goes back to the start');

  // Find: a word that stands only in the last paragraph, from the start.
  await big.fill('#query', 'QUETZALCOATL');
  await big.press('#query', 'Enter');
  await big.waitForFunction(() => document.body.dataset.hit, null, { timeout: 90000 });
  const hit = await big.evaluate(() => ({ hit: document.body.dataset.hit, text: document.body.dataset.hitText }));
  const [hitChunk] = hit.hit.split(':').map(Number);
  check(hitChunk >= bigInfo.chunks - 3 && hit.text === 'Quetzalcoatl', 'find goes to the word near the end', hit);
  const hitShown = await big.evaluate(() => {
    const r = CSS.highlights.get('hit').values().next().value.getBoundingClientRect();
    const box = document.getElementById('scroller').getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  });
  check(hitShown, 'the hit is highlighted on screen');
  await sameAsConverted(big, BIG, false, 'at the hit');
  await big.click('#next');
  await big.waitForFunction(() => document.body.dataset.hit === 'none');
  check(await big.$eval('#found', (f) => f.textContent === 'No more hits'), 'next: no more hits');

  // Next and previous through the hits of a sample.
  await page.goto(address + '#d=2');
  await ready(page);
  await page.fill('#query', 'e');
  const hits = [];
  for (let i = 0; i < 4; ++i) {
    await page.evaluate(() => { document.body.dataset.hit = ''; });
    await page.click('#next');
    await page.waitForFunction(() => document.body.dataset.hit);
    hits.push(await page.evaluate(() => document.body.dataset.hit));
  }
  const order = hits.map((h) => h.split(':').map(Number));
  check(order.every((h, i) => i === 0 || h[0] > order[i - 1][0] || (h[0] === order[i - 1][0] && h[1] > order[i - 1][1])),
    'next goes from hit to hit in order', hits);
  await page.evaluate(() => { document.body.dataset.hit = ''; });
  await page.click('#prev');
  await page.waitForFunction(() => document.body.dataset.hit);
  check(await page.evaluate(() => document.body.dataset.hit) === hits[2], 'previous goes back one hit', hits);

  // A file that changes while shown: the page shows its new contents.
  await page.goto(address + '#d=' + VANISHING);
  await ready(page);
  check((await onScreen(page)).length > 0, 'the copy is shown');
  copyFileSync(join(env.EXAMPLES, 'table.spt'), vanishing + '.new');
  renameSync(vanishing + '.new', vanishing);
  await page.waitForFunction((want) => [...document.querySelectorAll('#sheet .k')].some((k) => k.textContent.includes(want)),
    'Gasket set', { timeout: 10000 }).catch(() => {});
  await ready(page);
  await sameAsConverted(page, VANISHING, false, 'the copy replaced by another document');

  // A file that vanishes: the page says so, the server goes on.
  unlinkSync(vanishing);
  await page.waitForSelector('#error:not([hidden])', { timeout: 10000 });
  const error = await page.$eval('#error', (e) => e.textContent);
  check(/vanishing|cannot open/.test(error), 'a vanished file is an error in the page', error);
  check(/vanishing\.spt: cannot open/.test(serverErrors), 'and on standard error', serverErrors);
  await page.goto(address + '#d=1');
  await ready(page);
  check((await onScreen(page)).length > 0 && server.exitCode === null, 'the server goes on');

  // On a phone's 390 px every control of the bar is in reach, and works.
  const narrow = await context.newPage();
  await narrow.setViewportSize({ width: 390, height: 800 });
  await narrow.goto(address + '#d=1');
  await ready(narrow);
  const reach = await narrow.evaluate(() => ['to-list', 'to', 'query', 'prev', 'next', 'hidden', 'track'].map((id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 10));
    const inside = r.width > 0 && r.height > 0 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
    return inside && at && (at === el || el.contains(at) || at.contains(el)) ? '' : id;
  }).filter((id) => id));
  check(reach.length === 0, 'at 390 px every control is on screen and can be clicked', reach);
  await narrow.fill('#query', 'flow');
  await narrow.click('#next');
  await narrow.waitForFunction(() => document.body.dataset.hit);
  check(await narrow.evaluate(() => document.body.dataset.hit !== 'none'), 'and Find works there');
  const sheetFits = await narrow.evaluate(() => document.getElementById('sheet').getBoundingClientRect().right <=
    document.getElementById('track').getBoundingClientRect().left + 1);
  check(sheetFits, 'the sheet is scaled to the width left beside the bar');
  await narrow.close();

  check(problems.length === 0, 'no policy violation, no script error, nothing fetched from elsewhere', problems);

  if (env.SPRINT_VIEW_SCREENSHOT) {
    const shot = await context.newPage();
    await shot.setViewportSize({ width: 1000, height: 640 });
    await shot.goto(address + '#d=1&h=1');
    await ready(shot);
    await shot.fill('#query', 'flow meters');
    await shot.press('#query', 'Enter');
    await shot.waitForFunction(() => document.body.dataset.hit);
    await shot.screenshot({ path: env.SPRINT_VIEW_SCREENSHOT });
  }
} catch (e) {
  check(false, 'the test ran to its end', e.stack);
} finally {
  await browser.close();
  server.kill('SIGTERM');
  await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
  check(server.exitCode === 0, 'sprint-view stops on SIGTERM', server.exitCode);
  rmSync(work, { recursive: true, force: true });
}
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed === 0 && passed > 0 ? 0 : 1);
