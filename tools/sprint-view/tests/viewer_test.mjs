// SPDX-License-Identifier: Apache-2.0
// sprint-view in headless Chromium: the samples, a generated document of
// 100 MiB and documents of other shapes made here in a temporary folder
// (browser_test.sh sets the environment: VIEWER, CONVERTER, MAKE_DOCUMENT,
// EXAMPLES, BIG, CHROMIUM, NODE_MODULES).
//
// What is on screen is compared with sprint-convert's HTML of the whole
// document (the sheet's pieces, read alone by the viewer, are a run of the
// whole document's paragraphs) and with `sprint-convert --chunk N` of the
// chunks on screen, parsed by the same browser.  Prints "ok - ..." lines
// and "N passed, N failed"; exits 1 on any failure.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, copyFileSync, mkdtempSync, openSync, readSync, renameSync, rmSync, statSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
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

// A document whose lines end in LF alone (a text-mode copy): one paragraph
// of 100 MiB, a word at its start and another at its end.
const lf = join(work, 'lf-100M.spt');
{
  const words = 'the archive of letters ledger accounts and minutes kept for years in boxes'.split(' ');
  let block = '', seed = 7;
  while (block.length < (1 << 20) - 100) {
    let line = '';
    for (let n = 3 + (seed % 9); n > 0; --n) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      line += (line ? ' ' : '') + words[seed % words.length];
    }
    block += line + '\n';
  }
  const fd = openSync(lf, 'w');
  writeSync(fd, 'Aardvark opens the text.\n');
  const buffer = Buffer.from(block);
  for (let i = 0; i < 100; ++i) writeSync(fd, buffer);
  writeSync(fd, 'A last line: Quetzalcoatl.\n');
  closeSync(fd);
}
// A document of 132 columns: a ruler out to column 132 and lines as long.
const wide = join(work, 'wide-132.spt');
{
  const ruler = Buffer.from('\x0bL0,R132,I0\r\n', 'latin1');
  const lines = [];
  for (let i = 0; i < 60; ++i) lines.push(('Line ' + i + ': ').padEnd(12, '.') + '1234567890'.repeat(12) + '\r\n');
  writeFileSync(wide, Buffer.concat([ruler, Buffer.from(lines.join(''), 'latin1')]));
}
// A generated document of 4 MiB, whose whole HTML the test holds.
const mid = join(work, 'mid-4M.spt');
execFileSync(env.MAKE_DOCUMENT, [mid, '4M']);

// One paragraph (LF-only lines) with attributes open across many pieces,
// nested, and closed by codes that name another attribute than the one
// they clear, and aligned fields and page breaks: pieces start inside
// attributes and after stops that fields have given characters.
const attrs = join(work, 'attributes.spt');
{
  const words = 'alpha beta gamma delta epsilon zeta eta theta iota kappa'.split(' ');
  let seed = 11;
  const lines = (n) => {
    let out = '';
    while (out.length < n) {
      let line = '';
      for (let k = 3 + (seed % 10); k > 0; --k) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        line += (line ? ' ' : '') + words[(seed >>> 16) % words.length];
      }
      const r = (seed >>> 8) % 100;
      out += (r === 0 ? '\x06' + line + '\t.5\x06' : r === 1 ? '\x0c' + line : line) + '\n';
    }
    return out;
  };
  let doc = '';
  for (let i = 0; i < 3; ++i)
    doc += '\x02\x15' + lines(100 << 10) + '\x0e' + lines(30 << 10) + '\x0e' + lines(20 << 10) +
      '\x13\x02\x11' + lines(90 << 10) + '\x0e' + lines(10 << 10);
  writeFileSync(attrs, Buffer.from(doc, 'latin1'));
}

const paths = [...samples.map((s) => join(env.EXAMPLES, s + '.spt')), env.BIG, vanishing, lf, wide, mid, attrs];
const BIG = 4;
const VANISHING = 5;
const LF = 6;
const WIDE = 7;
const MID = 8;
const ATTRS = 9;

const server = spawn(env.VIEWER, [env.EXAMPLES, env.BIG, vanishing, lf, wide, mid, attrs], {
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

// The <main> of sprint-convert --to html, of one chunk (--chunk N) or of
// the whole document.
const expected = new Map();
function converted(path, n, hidden) {
  const key = path + ' ' + n + ' ' + hidden;
  if (!expected.has(key)) {
    const out = execFileSync(env.CONVERTER, [...(n === null ? [] : ['--chunk', String(n)]), '--to', 'html',
      ...(hidden ? ['--hidden'] : []), path],
    { env: { ...env, XDG_CACHE_HOME: join(work, 'cache') }, maxBuffer: 256 << 20 }).toString();
    const start = out.indexOf('<main>\n') + 7;
    expected.set(key, out.slice(start, out.lastIndexOf('</main>')));
  }
  return expected.get(key);
}
const whole = (doc, hidden = false) => converted(paths[doc], null, hidden);

// The page the top of the screen is on, from the document's bytes: 1 + the
// page breaks (0x0C) before the first piece on screen, + those of that piece
// above the screen; checked against the readout ("page N of M · P %").  Also
// how far below the last page break above it the screen starts (pixels).
const breaksCounted = new Map();
function pageBreaksBefore(path, end) {
  const fd = openSync(path, 'r');
  const buffer = Buffer.alloc(1 << 20);
  let breaks = 0;
  for (let at = 0; at < end;) {
    const n = readSync(fd, buffer, 0, Math.min(buffer.length, end - at), at);
    if (n <= 0) break;
    for (let i = 0; i < n; ++i) if (buffer[i] === 0x0c) ++breaks;
    at += n;
  }
  closeSync(fd);
  return breaks;
}
async function pageOnScreen(page, what) {
  const shown = await page.evaluate(() => {
    const box = document.getElementById('scroller').getBoundingClientRect();
    const el = SprintSheet.at(document.getElementById('sheet'), box.top);
    const pbs = [...document.querySelectorAll('#sheet [data-p="' + el.dataset.p + '"] .pb')];
    const above = pbs.filter((b) => b.getBoundingClientRect().top < box.top);
    const last = above[above.length - 1];
    return {
      p: Number(el.dataset.p), above: above.length, readout: document.getElementById('place').textContent,
      below: last ? box.top - last.getBoundingClientRect().bottom : Infinity,
    };
  });
  const key = paths[BIG] + ' ' + shown.p;
  if (!breaksCounted.has(key)) breaksCounted.set(key, pageBreaksBefore(paths[BIG], shown.p));
  const want = 1 + breaksCounted.get(key) + shown.above;
  const m = /^page ([\d,]+) of ([\d,]+) \u00b7 /.exec(shown.readout);
  const number = (t) => Number(t.replace(/,/g, ''));
  const result = { page: m ? number(m[1]) : undefined, pages: m ? number(m[2]) : undefined, below: shown.below, want };
  check(result.page === want, 'the readout gives the page on screen (' + what + ')', { ...result, readout: shown.readout });
  return result;
}

const ready = (page) => page.waitForSelector('body[data-ready="1"]', { state: 'attached', timeout: 60000 });

// The blocks of the sheet in the viewport (all with all): chunk, position
// and the paragraphs they hold as the HTML output writes them (the parts
// of a long paragraph joined: the sheet shows it as one <p>).
function onScreen(page, all = false) {
  return page.evaluate((all) => {
    const box = document.getElementById('scroller').getBoundingClientRect();
    const flat = (el) => {
      const c = el.cloneNode(true);
      for (const s of [...c.querySelectorAll('span.s')]) s.replaceWith(...s.childNodes);
      c.normalize();
      return c.outerHTML;
    };
    return [...document.querySelectorAll('#sheet > .k')]
      .filter((el) => { const r = el.getBoundingClientRect(); return all || (r.bottom > box.top && r.top < box.bottom); })
      .map((el) => ({ n: Number(el.dataset.n), p: Number(el.dataset.p), e: Number(el.dataset.e), long: el.classList.contains('long'),
        html: [...el.children].map(flat) }));
  }, all);
}

// The paragraphs of HTML markup, parsed by the page as the sheet's are.
function paragraphs(page, html) {
  return page.evaluate((html) => {
    const t = document.createElement('template');
    t.innerHTML = html;
    return [...t.content.children].filter((el) => el.tagName !== 'STYLE').map((el) => { el.normalize(); return el.outerHTML; });
  }, html);
}

// What is on screen is a run of the whole document's HTML (all of it
// where the sheet holds the whole document).
async function sameAsWhole(page, doc, hidden, name, all = false) {
  const shown = await onScreen(page, all);
  const want = (await paragraphs(page, whole(doc, hidden))).join('\n');
  const got = shown.flatMap((c) => c.html).join('\n');
  const same = all ? got === want : ('\n' + want + '\n').includes('\n' + got + '\n');
  let at = 0;
  while (at < got.length && got[at] === want[at]) ++at;
  check(shown.length > 0 && same, name + ': the ' + shown.length + ' pieces ' + (all ? 'of the sheet are the whole document' :
    'on screen are a run of the whole document') + ' as sprint-convert --to html writes it',
  same ? shown.length : { got: got.slice(Math.max(0, at - 60), at + 100), want: want.slice(Math.max(0, at - 60), at + 100) });
  return shown;
}

// What is on screen against sprint-convert --chunk N of the same chunks.
async function sameAsConverted(page, doc, hidden, name) {
  const shown = await onScreen(page);
  const differ = [];
  for (const [i, c] of shown.entries()) {
    if (c.long) continue;
    const want = await paragraphs(page, converted(paths[doc], c.n, hidden));
    if (want.join('\n') !== c.html.join('\n')) differ.push(i);
  }
  check(shown.length > 0 && differ.length === 0,
    name + ': the ' + shown.length + ' chunks on screen (' + (shown[0] ? shown[0].n : '-') + '...) are those of sprint-convert --chunk N',
    differ.length ? { chunk: shown[differ[0]].n, shown: shown[differ[0]].html.join('').slice(0, 150) } : shown.length);
  return shown;
}

async function info(page, doc) {
  return page.evaluate((d) => fetch('api/doc/' + d + '/info?build=1').then((r) => r.json()), doc);
}

const hashOf = (page) => Object.fromEntries(new URLSearchParams(new URL(page.url()).hash.slice(1)));

try {
  const page = await context.newPage();

  // --- a bookmark near the end, opened cold --------------------------------
  // The document's index is not built yet: the place is shown at once as
  // far as it can be, with a notice, then exactly once the index reaches it.
  const cold = await context.newPage();
  const bigSize = statSync(env.BIG).size;
  const coldAt = Math.floor(bigSize * 0.999);
  const coldOpened = Date.now();
  await cold.goto(address + '#d=' + BIG + '&p=' + coldAt);
  await ready(cold);
  const coldFirst = await cold.evaluate(() => ({
    text: document.getElementById('sheet').textContent.length,
    notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice').textContent,
    thumb: document.getElementById('thumb').offsetTop / (document.getElementById('track').clientHeight - document.getElementById('thumb').offsetHeight),
  }));
  console.log('# a cold place at 99.9 % shown after ' + (Date.now() - coldOpened) + ' ms');
  check(coldFirst.text > 1000 && coldFirst.thumb > 0.95, 'a cold bookmark near the end shows its text at once, the bar at its place', coldFirst);
  check(/still being found/.test(coldFirst.notice), 'with a notice of what is still being found', coldFirst.notice);
  await cold.waitForSelector('#notice', { state: 'hidden', timeout: 30000 });
  await ready(cold);
  const coldExact = await sameAsConverted(cold, BIG, false, 'the cold place once indexed');
  check(coldExact[0].p <= coldAt && coldAt - coldExact[0].p < 64 * 1024, 'and it is the place of the bookmark', [coldExact[0].p, coldAt]);
  await cold.close();

  // --- the list ----------------------------------------------------------
  await page.goto(address);
  await ready(page);
  const listed = await page.$$eval('#docs a', (as) => as.map((a) => a.textContent));
  check(JSON.stringify(listed) === JSON.stringify([...samples.map((s) => s + '.spt'), 'generated-100M.spt', 'vanishing.spt',
    'lf-100M.spt', 'wide-132.spt', 'mid-4M.spt', 'attributes.spt']),
    'a folder and files give a list of the documents', listed);
  await page.click('#docs a >> text=letter.spt');
  await ready(page);
  check(hashOf(page).d === '1', 'a document of the list opens');

  // --- a sample: all of it, hidden text ------------------------------------
  for (const [i, s] of samples.entries()) {
    await page.goto(address + '#d=' + i);
    await ready(page);
    await sameAsWhole(page, i, false, s, true);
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
  await sameAsWhole(page, 1, true, 'letter with hidden text', true);
  await page.waitForFunction(() => location.hash.includes('h=1'));
  check(true, 'the address keeps the choice of hidden text');

  // --- the generated document ------------------------------------------------
  const big = await context.newPage();
  const opened = Date.now();
  await big.goto(address + '#d=' + BIG);
  await ready(big);
  const first = await sameAsConverted(big, BIG, false, 'first screen');
  check(first[0].n === 0, 'the first screen starts at chunk 0', first[0]);
  console.log('# first screen of 100 MiB after ' + (Date.now() - opened) + ' ms');
  let bigInfo = await info(big, BIG);
  for (let i = 0; i < 300 && !bigInfo.complete; ++i) {
    await big.waitForTimeout(100);
    bigInfo = await info(big, BIG);
  }
  check(bigInfo.complete && bigInfo.chunks > 100000, 'the index is built', bigInfo);
  check(bigInfo.pages === 1 + pageBreaksBefore(paths[BIG], bigInfo.size), 'it counts the pages', bigInfo.pages);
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

  check(/^page [\d,]+ of [\d,]+ \u00b7 (49|50) %$/.test(await big.$eval('#place', (e) => e.textContent)),
    'the readout says where the screen is', await big.$eval('#place', (e) => e.textContent));
  check(await big.$eval('#place', (e) => e.scrollWidth <= e.clientWidth), 'and its box holds all of it',
    await big.$eval('#place', (e) => [e.scrollWidth, e.clientWidth]));
  await pageOnScreen(big, 'in the middle');

  // The go-to box, and Back through the jumps.
  await big.fill('#to', '25');
  await big.press('#to', 'Enter');
  await ready(big);
  const quarter = await sameAsConverted(big, BIG, false, 'gone to 25 %');
  check(Math.abs(quarter[0].p - bigInfo.size / 4) < 64 * 1024 && / 25 %$/.test(await big.$eval('#place', (e) => e.textContent)),
    'the go-to box goes to a per cent of the document', [quarter[0].p, bigInfo.size / 4]);
  check(await big.evaluate(() => document.activeElement.id === 'scroller'), 'and hands the keys back to the sheet');
  // A page: the screen starts just below its page break.
  await big.fill('#to', 'p 12');
  await big.press('#to', 'Enter');
  await ready(big);
  const twelve = await pageOnScreen(big, 'gone to page 12');
  check(twelve.page === 12 && twelve.below < 4, 'the go-to box goes to a page, at its start', twelve);
  // Scrolled to just past the next page break (Page Down until one is in the sheet).
  const breakBelow = () => big.evaluate(() => {
    const top = document.getElementById('scroller').getBoundingClientRect().top;
    return [...document.querySelectorAll('#sheet .pb')].some((b) => b.getBoundingClientRect().top > top + 2);
  });
  for (let i = 0; i < 60 && !(await breakBelow()); ++i) {
    await big.keyboard.press('PageDown');
    await ready(big);
  }
  await big.evaluate(() => {
    const scroller = document.getElementById('scroller');
    const top = scroller.getBoundingClientRect().top;
    const next = [...document.querySelectorAll('#sheet .pb')].find((b) => b.getBoundingClientRect().top > top + 2);
    scroller.scrollTop += next.getBoundingClientRect().bottom - top + 1;
  });
  await big.waitForTimeout(200);
  await ready(big);
  const later = await pageOnScreen(big, 'scrolled from page 12');
  check(later.page === 13, 'the page in the readout follows the screen', later);
  await big.fill('#to', 'page 999999');
  await big.press('#to', 'Enter');
  await ready(big);
  const lastPage = await pageOnScreen(big, 'a page past the last');
  check(lastPage.page === lastPage.pages, 'a page past the last goes to the last', lastPage);
  await big.goBack();
  await big.goBack();
  await ready(big);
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
  const here = (await onScreen(big))[0];
  await big.waitForFunction((p) => location.hash.includes('p=' + p + '&') || location.hash.endsWith('p=' + p), here.p);
  const bookmark = big.url();
  const again = await context.newPage();
  await again.goto(bookmark);
  await ready(again);
  const reopened = await sameAsConverted(again, BIG, false, 'bookmark');
  check(reopened[0].n === here.n, 'the bookmarked place opens again at the same chunk', [reopened[0].n, here.n]);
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
  const [hitAt] = hit.hit.split(':').map(Number);
  check(hitAt >= bigInfo.size - 1024 && hit.text === 'Quetzalcoatl', 'find goes to the word near the end', hit);
  const hitShown = await big.evaluate(() => {
    const r = CSS.highlights.get('hit').values().next().value.getBoundingClientRect();
    const box = document.getElementById('scroller').getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  });
  check(hitShown, 'the hit is highlighted on screen');
  await sameAsConverted(big, BIG, false, 'at the hit');
  await big.click('#next');
  await big.waitForFunction(() => document.body.dataset.hit === 'none', null, { timeout: 90000 });
  check(await big.$eval('#found', (f) => f.textContent === 'No other hit'), 'next, round the end and back: no other hit',
    await big.$eval('#found', (f) => f.textContent));
  await big.close();

  // --- a generated document against its whole HTML, at several places --------
  await page.goto(address + '#d=' + MID);
  await ready(page);
  await sameAsWhole(page, MID, false, 'generated 4 MiB, start');
  for (const at of ['37', '50', '99.5']) {
    await page.fill('#to', at);
    await page.press('#to', 'Enter');
    await ready(page);
    await sameAsWhole(page, MID, false, 'generated 4 MiB at ' + at + ' %');
  }
  await page.keyboard.press('End');
  await ready(page);
  await sameAsWhole(page, MID, false, 'generated 4 MiB, end');
  for (let i = 0; i < 6; ++i) await page.keyboard.press('PageUp');
  await page.waitForTimeout(200);
  await ready(page);
  await sameAsWhole(page, MID, false, 'generated 4 MiB, scrolled up from the end');

  // --- 132 columns: the sheet holds the widest line --------------------------
  await page.goto(address + '#d=' + WIDE);
  await ready(page);
  await sameAsWhole(page, WIDE, false, '132 columns', true);
  const cut = await page.evaluate(() => {
    const sheet = document.getElementById('sheet');
    const box = sheet.getBoundingClientRect();
    const right = box.right - parseFloat(getComputedStyle(sheet).paddingRight) * (box.width / sheet.offsetWidth || 1);
    const out = [];
    for (const p of sheet.querySelectorAll('p')) {
      if (!/1234567890/.test(p.textContent)) continue;
      const range = document.createRange();
      range.selectNodeContents(p);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      const lines = new Set(rects.map((r) => Math.round(r.top))).size;
      if (lines !== 1 || rects.some((r) => r.right > right + 1)) out.push({ text: p.textContent.slice(0, 12), lines, right: Math.max(...rects.map((r) => r.right)), edge: right });
    }
    return out;
  });
  check(cut.length === 0, 'every line of 132 columns is whole on the sheet, on one line, nothing cut off', cut.slice(0, 3));

  // --- one paragraph of 100 MiB (lines ending in LF alone) ---------------------
  const lfPage = await context.newPage();
  const lfOpened = Date.now();
  await lfPage.goto(address + '#d=' + LF);
  await ready(lfPage);
  console.log('# first screen of the 100 MiB paragraph after ' + (Date.now() - lfOpened) + ' ms');
  const lfBytes = (p, e) => {
    const fd = openSync(lf, 'r');
    const b = Buffer.alloc(e - p);
    readSync(fd, b, 0, e - p, p);
    closeSync(fd);
    return b.toString('latin1').replace(/\n/g, '');
  };
  // The parts on screen: each the text of the document's bytes, all in one <p>.
  const lfParts = () => lfPage.evaluate(() => {
    const box = document.getElementById('scroller').getBoundingClientRect();
    const spans = [...document.querySelectorAll('#sheet span.s')];
    const shown = spans.filter((s) => { const r = s.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; });
    return {
      parts: shown.map((s) => ({ p: Number(s.dataset.p), e: Number(s.dataset.e), text: s.textContent })),
      paragraphs: new Set(shown.map((s) => s.parentElement)).size,
      sheet: document.getElementById('sheet').textContent.length,
      blocks: document.querySelectorAll('#sheet > .k').length,
      start: spans.length ? Number(spans[0].dataset.p) : -1,
    };
  });
  const lfCheck = async (name) => {
    const got = await lfParts();
    const wrong = got.parts.filter((s) => s.text !== lfBytes(s.p, s.e));
    check(got.parts.length > 0 && wrong.length === 0 && got.paragraphs === 1,
      name + ': the text on screen is that of the document, in one paragraph', { wrong: wrong.slice(0, 1).map((w) => [w.p, w.e, w.text.slice(0, 60)]), paragraphs: got.paragraphs });
    return got;
  };
  const lfFirst = await lfCheck('100 MiB paragraph, first screen');
  check(lfFirst.parts[0].p === 0 && lfFirst.parts[0].text.startsWith('Aardvark'), 'it starts at the start', lfFirst.parts[0]);
  const lfInfo = await info(lfPage, LF);
  await lfPage.click('#scroller', { position: { x: 10, y: 300 } });
  // The lines of a part (where each starts and ends, from the left of the
  // paragraph): the same before and after the start of the paragraph is
  // dropped above it.
  const linesOf = (p) => lfPage.evaluate((p) => {
    const s = document.querySelector('#sheet span.s[data-p="' + p + '"]');
    if (!s) return null;
    const box = s.parentElement.getBoundingClientRect();
    return [...s.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.left - box.left) + '-' + Math.round(r.right - box.left)).join(' ');
  }, p);
  const sheetStart = () => lfPage.evaluate(() => Number(document.querySelector('#sheet span.s').dataset.p));
  const kept = [];
  for (let i = 0; i < 40; ++i) {
    const start = await sheetStart();
    const last = await lfPage.evaluate(() => Number([...document.querySelectorAll('#sheet span.s')].pop().dataset.p));
    const before = await linesOf(last);
    await lfPage.keyboard.press('PageDown');
    await ready(lfPage);
    if ((await sheetStart()) !== start) kept.push([last, before, await linesOf(last)]);
  }
  check(kept.length > 0 && kept.every(([, a, b]) => a === b), 'the lines below a dropped start stay as they were',
    kept.filter(([, a, b]) => a !== b).map(([p, a, b]) => [p, a.slice(0, 80), b && b.slice(0, 80)]).slice(0, 1));
  const lfDown = await lfCheck('after 40 Page Downs');
  check(lfDown.parts[0].p > 32768 && lfDown.start > 0 && lfDown.sheet < 256 * 1024 && lfDown.blocks === 1,
    'the page goes on through the paragraph and holds only a few screens of it, its start dropped',
    { at: lfDown.parts[0].p, start: lfDown.start, text: lfDown.sheet, blocks: lfDown.blocks });
  for (let i = 0; i < 6; ++i) await lfPage.keyboard.press('PageUp');
  await lfPage.waitForTimeout(300);
  await ready(lfPage);
  await lfCheck('and Page Up back');
  await lfPage.fill('#to', '50');
  await lfPage.press('#to', 'Enter');
  await ready(lfPage);
  const lfMiddle = await lfCheck('100 MiB paragraph at 50 %');
  check(Math.abs(lfMiddle.parts[0].p - lfInfo.size / 2) < 64 * 1024, 'at its middle', lfMiddle.parts[0].p);
  for (let i = 0; i < 12; ++i) await lfPage.keyboard.press('PageUp');
  await lfPage.waitForTimeout(300);
  await ready(lfPage);
  await lfCheck('scrolled up from the middle');
  await lfPage.keyboard.press('End');
  await ready(lfPage);
  const lfEnd = await lfCheck('100 MiB paragraph, end');
  check(lfEnd.parts[lfEnd.parts.length - 1].text.endsWith('Quetzalcoatl.'), 'End shows its last line');
  // Find past the end: the word of the first line, from the end.
  await lfPage.fill('#query', 'aardvark');
  await lfPage.press('#query', 'Enter');
  await lfPage.waitForFunction(() => document.body.dataset.hit, null, { timeout: 90000 });
  const round = await lfPage.evaluate(() => ({ hit: document.body.dataset.hit, text: document.body.dataset.hitText,
    found: document.getElementById('found').textContent }));
  check(round.hit === '0:0' && round.text === 'Aardvark' && /from the start/.test(round.found),
    'find goes on past the end to the start, and says so', round);
  await lfCheck('at the hit');
  await lfPage.close();

  // --- pieces that start inside open attributes --------------------------------
  // The text on screen and the runs each character stands in (bold,
  // underline..., the part of an aligned field set against its stop), against the same stretch of the whole document's HTML:
  // runs that one piece ends and the next opens again count as one.
  const attrsPage = await context.newPage();
  const attrsSize = statSync(attrs).size;
  for (const at of [Math.floor(attrsSize * 0.3), Math.floor(attrsSize * 0.62)]) {
    await attrsPage.goto(address + '#d=' + ATTRS + '&p=' + at);
    await ready(attrsPage);
    await attrsPage.waitForFunction(() => !document.getElementById('notice').textContent);
    const compared = await attrsPage.evaluate((html) => {
      const keys = new Map();
      const runs = (roots) => {
        let text = '', marks = '';
        for (const root of roots) {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            // Not the line ends between the blocks of the markup.
            if (!n.parentElement || n.parentElement.tagName === 'DIV') continue;
            let key = '';
            for (let el = n.parentElement; el && el !== root; el = el.parentElement)
              if (/^(B|I|U|S|SUB|SUP)$/.test(el.tagName) || el.classList.contains('h') || el.classList.contains('r'))
                key += el.tagName + '.' + el.className + ' ';
            if (!keys.has(key)) keys.set(key, String.fromCharCode(65 + keys.size));
            text += n.data;
            marks += keys.get(key).repeat(n.data.length);
          }
        }
        return { text, marks };
      };
      const box = document.getElementById('scroller').getBoundingClientRect();
      const spans = [...document.querySelectorAll('#sheet > .k:not(.long), #sheet span.s')].filter((s) => {
        const r = s.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
      const got = runs(spans);
      const t = document.createElement('template');
      t.innerHTML = html;
      const want = runs([t.content]);
      const at = want.text.indexOf(got.text);
      return { pieces: spans.length, found: at >= 0 && want.text.indexOf(got.text, at + 1) < 0, same: at >= 0 && want.marks.slice(at, at + got.marks.length) === got.marks,
        runs: [...new Set(got.marks)].map((m) => [...keys].find(([, v]) => v === m)[0]) };
    }, whole(ATTRS));
    check(compared.pieces > 1 && compared.found && compared.same && compared.runs.some((r) => r !== ''),
      'attributes open across pieces at ' + at + ': the text on screen and its runs are those of the whole document', compared);
  }
  await attrsPage.close();

  // A typed space and hyphen find the hard space and the hard hyphen.
  await page.goto(address + '#d=2');
  await ready(page);
  await page.fill('#query', 'Hard-hyphen and a hard space');
  await page.press('#query', 'Enter');
  await page.waitForFunction(() => document.body.dataset.hit);
  check(await page.evaluate(() => document.body.dataset.hitText) === 'hard\u2011hyphen and a hard\u00a0space',
    'a typed space and hyphen find a hard space and a hard hyphen, highlighted', await page.evaluate(() => document.body.dataset.hitText));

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
