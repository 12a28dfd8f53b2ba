// SPDX-License-Identifier: Apache-2.0
// sprint-view's page: the list of documents, and a document shown a few
// screens at a time.  The sheet (sheet.js) holds consecutive pieces of the
// document, as the server cuts it (a chunk, or a part of a long one), each
// known by its first byte and the byte after its last; as the reader
// scrolls, the pieces beyond the sheet's ends are asked for and those far
// from the screen dropped.  The bar beside the sheet maps the document's
// bytes: it shows where the screen is, and a click or a drag there opens
// the document at that byte.  The address of the page (#d=DOC&p=POSITION
// &h=1) says which document, where, and whether hidden text is shown, and
// is kept up to date as the reader scrolls, so it can be bookmarked and
// opened again there; each jump is a step of the browser's history.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const scroller = $('scroller');
  const sheet = $('sheet');
  const state = {
    docs: [], id: -1, size: 0, hidden: false,
    atStart: false, atEnd: false, busy: false,
    generation: 0,          // moves on at every jump: older answers are dropped
    opening: undefined,     // which opening of the file the window shows
    provisional: false,     // the sheet shows a place not indexed yet
    jumping: false,         // a jump waits for its window
    widest: 0,              // twips: the widest line the sheet holds
    retry: 0,
    hit: null, query: '', search: 0,
    poll: 0, bookmark: 0,
    shown: undefined,       // the position of the first piece on screen
    pages: 0,               // the document's pages, once indexed (0 before)
    readoutFor: undefined,  // the pages the readout's box is sized for
  };
  const kScreens = 2;       // fetch while less than this many screens are ready
  const kKeep = 8;          // drop what lies more than this many screens away
  const kSlack = 4;         // once this many screens more have gathered

  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  // What the search compares: A to Z as a to z, a hard space and a hard
  // hyphen as typed ones.
  const fold = (s) => s.replace(/[A-Z]+/g, (m) => m.toLowerCase()).replace(/\u00a0/g, ' ').replace(/\u2011/g, '-');

  async function api(path) {
    let answer;
    try {
      const r = await fetch('api/' + path, { cache: 'no-store' });
      answer = await r.json().catch(() => ({ error: 'unreadable answer (HTTP ' + r.status + ')' }));
      if (!r.ok && !answer.error) answer.error = 'HTTP ' + r.status;
    } catch (e) {
      answer = { error: 'the viewer does not answer (' + e.message + ')' };
    }
    return answer;
  }

  function showError(text) {
    $('error').textContent = text || '';
    $('error').hidden = !text;
  }

  function busy(on) { document.body.dataset.ready = on ? '0' : '1'; }

  // --- the list, and which document ------------------------------------

  function readAddress() {
    const h = new URLSearchParams(location.hash.slice(1));
    return { d: h.get('d'), p: h.get('p'), h: h.get('h') === '1' };
  }

  function route() {
    numberEntry();
    const a = readAddress();
    if (a.d === null && state.docs.length !== 1) return showList();
    const id = a.d === null ? 0 : Number(a.d);
    if (!Number.isInteger(id) || id < 0 || id >= state.docs.length) return showList();
    const p = Number(a.p);
    const position = Number.isSafeInteger(p) && p >= 0 ? p : 0;
    // Back and Forward between places of the document shown: a jump.
    if (id === state.id && a.h === state.hidden) {
      if (position !== state.shown) jump(position);
      return;
    }
    openDocument(id, position, a.h);
  }

  async function showList() {
    state.id = -1;
    clearTimeout(state.poll);
    $('view').hidden = true;
    $('find').hidden = $('hidden-label').hidden = $('to-list').hidden = true;
    $('goto').hidden = $('place').hidden = $('notice').hidden = true;
    $('name').textContent = 'sprint-view';
    $('progress').textContent = '';
    $('list').hidden = false;
    const ul = $('docs');
    ul.replaceChildren();
    for (const d of state.docs) {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.href = '#d=' + d.id;
      a.textContent = d.name;
      const note = document.createElement('span');
      li.append(a, note);
      ul.append(li);
      api('doc/' + d.id + '/info').then((info) => {
        note.className = info.error ? 'problem' : 'size';
        note.textContent = info.error ? info.error : kib(info.size);
      });
    }
    busy(false);
  }

  function kib(bytes) {
    if (bytes >= 1 << 20) return (bytes / (1 << 20)).toFixed(1) + ' MiB';
    return Math.max(1, Math.round(bytes / 1024)) + ' KiB';
  }

  function openDocument(id, position, hidden) {
    const doc = state.docs[id];
    state.id = id;
    state.opening = undefined;
    state.size = 0;
    state.pages = 0;
    state.readoutFor = undefined;
    state.hidden = hidden;
    state.hit = null;
    state.shown = undefined;
    state.provisional = false;
    clearTimeout(state.retry);
    notice('');
    state.widest = 0;
    sheet.style.removeProperty('width');
    sheet.style.removeProperty('--sheet');
    widen(kTextTwips);
    $('hidden').checked = hidden;
    $('doc-style').href = 'doc.css' + (hidden ? '?hidden=1' : '');
    $('list').hidden = true;
    $('view').hidden = false;
    $('find').hidden = $('hidden-label').hidden = $('goto').hidden = $('place').hidden = false;
    $('to-list').hidden = state.docs.length < 2;
    $('name').textContent = doc.name;
    document.title = doc.name + ' - sprint-view';
    $('found').textContent = '';
    showError('');
    clearTimeout(state.poll);
    poll();
    jump(position);
    scroller.focus();
  }

  // The index's progress and the document's errors, asked for every half
  // second while the index is built and every two seconds after.
  async function poll() {
    const id = state.id;
    const info = await api('doc/' + id + '/info?build=1');
    if (id !== state.id) return;
    if (info.error) {
      showError(info.error);
    } else {
      if ($('error').dataset.from === 'poll') showError('');
      state.size = info.size;
      state.pages = info.pages || 0;
      if (state.opening !== undefined && info.opening !== state.opening) {
        // The file changed: its new contents, from the same place on.
        jump(Math.min(place(), Math.max(0, info.size - 1)));
      }
      setText($('progress'), info.complete
        ? info.chunks.toLocaleString('en') + ' chunks' + (info.cached ? ', cached' : '')
        : 'Indexing ' + Math.floor((100 * info.indexed) / Math.max(1, info.size)) + ' %');
      $('indexed').style.height = (100 * info.indexed) / Math.max(1, info.size) + '%';
    }
    $('error').dataset.from = info.error ? 'poll' : '';
    state.poll = setTimeout(poll, info.complete ? 2000 : 500);
  }

  // --- the window of pieces ---------------------------------------------

  // The pieces of a place (at=POSITION, from=END or before=START); while
  // the server is still reading towards it, asks again.  Null when a jump
  // came in between or it failed (the error is shown).
  async function fetchWindow(where, generation) {
    for (let waited = false; ; waited = true) {
      const r = await api('doc/' + state.id + '/window?' + where + (state.hidden ? '&hidden=1' : ''));
      if (generation !== state.generation) return null;
      if (r.error) {
        showError(r.error);
        return null;
      }
      if (!r.pending) {
        state.size = r.size;
        state.pages = r.pages || 0;
        if (state.opening !== undefined && r.opening !== state.opening && !/^(at|page)=/.test(where)) {
          // The file changed under the window: show it anew from here.
          state.opening = r.opening;
          jump(Math.min(place(), Math.max(0, r.size - 1)));
          return null;
        }
        state.opening = r.opening;
        if (waited && !state.provisional) notice('');
        return r;
      }
      notice(r.size ? 'Reading towards this place: ' + perCent(r.indexed / r.size) + ' indexed' : '');
      await sleep(250);
      if (generation !== state.generation) return null;
    }
  }

  function notice(text) {
    $('notice').textContent = text;
    $('notice').hidden = !text;
  }

  // What the sheet shows of a place the index has not reached: the text
  // at once, its formatting as of the last place indexed; asked for again
  // every second until it comes exact.
  function provisional(r) {
    state.provisional = r.exact === false;
    clearTimeout(state.retry);
    if (!state.provisional) {
      notice('');
      return;
    }
    notice('Shown as far as it can be: the formatting of this place is still being found (' +
      perCent(r.indexed / Math.max(1, r.size)) + ' of the document indexed)');
    const generation = state.generation;
    state.retry = setTimeout(async () => {
      if (generation !== state.generation || state.busy) {
        if (generation === state.generation) provisional(r);
        return;
      }
      const position = place();
      const again = await api('doc/' + state.id + '/window?at=' + position + (state.hidden ? '&hidden=1' : ''));
      if (generation !== state.generation) return;
      if (again.error || !again.exact) {
        provisional(again.error ? r : again);
        return;
      }
      show(again, position, false, ++state.generation, performance.now());
    }, 1000);
  }

  // page: the place is where that page starts (the server finds it).
  async function jump(position, toEnd = false, page = 0) {
    const generation = ++state.generation;
    const started = performance.now();
    // The address and the history keep the place asked for until it shows.
    clearTimeout(state.bookmark);
    state.jumping = true;
    state.busy = false;
    busy(true);
    // The bar goes to the place at once, whatever the sheet is waiting for
    // (once the document's size is known).
    if (!page && (toEnd || state.size > 0)) thumbAt(toEnd ? 1 : position / state.size);
    const r = await fetchWindow(page ? 'page=' + page : 'at=' + position, generation);
    if (r === null) return;
    await show(r, page ? r.at : position, toEnd, generation, started, page);
  }

  // The window r of a jump to position, laid out with the piece that holds
  // it at the top of the screen (near the end the window also holds those
  // before it).
  async function show(r, position, toEnd, generation, started, page = 0) {
    const fetched = performance.now();
    state.jumping = false;
    sheet.replaceChildren();
    widen(SprintSheet.addAfter(sheet, r.pieces));
    state.atStart = r.first;
    state.atEnd = r.last;
    provisional(r);
    if (toEnd) {
      scroller.scrollTop = scroller.scrollHeight;
    } else if (state.atStart && r.pieces.length > 0 && position < r.pieces[0].e) {
      scroller.scrollTop = 0;   // the top of the sheet, with its margin
    } else {
      const holder = r.pieces.find((c) => c.p <= position && position < c.e) || r.pieces[r.pieces.length - 1];
      const parts = holder ? SprintSheet.partsOf(sheet, holder.p) : [];
      scroller.scrollTop = parts.length ? offsetIn(parts[0]) : 0;
      // A page that starts inside the piece: just below its page break.
      const breaks = page && holder ? SprintSheet.pageBreaksOf(sheet, holder.p) : [];
      const before = page && holder ? breaks[Math.min(page, r.pages || page) - holder.pg - 1] : undefined;
      if (before) scroller.scrollTop = before.getBoundingClientRect().bottom - scroller.getBoundingClientRect().top + scroller.scrollTop;
    }
    // How long the place took to show (fetched, and laid out on screen),
    // for the benchmark.
    const shown = performance.now();
    document.body.dataset.shown = (fetched - started).toFixed(1) + ' ' + (shown - started).toFixed(1);
    await fill(generation);
    if (toEnd && generation === state.generation) scroller.scrollTop = scroller.scrollHeight;
    document.body.dataset.filled = (performance.now() - started).toFixed(1);
  }

  const goToEnd = () => go(state.size, true);

  // Top of el in the scroller's content.
  function offsetIn(el) {
    const r = el.getClientRects()[0] || el.getBoundingClientRect();
    return r.top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  // Fetches pieces beyond the sheet's ends until a few screens are ready
  // either way, then drops those far from the screen.
  async function fill(generation = state.generation) {
    if (state.busy) return;
    state.busy = true;
    busy(true);
    try {
      for (;;) {
        const screen = scroller.clientHeight || 600;
        const above = scroller.scrollTop;
        const below = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
        if (!state.atEnd && below < kScreens * screen) {
          const r = await fetchWindow('from=' + SprintSheet.end(sheet), generation);
          if (r === null) return;
          widen(SprintSheet.addAfter(sheet, r.pieces));
          state.atEnd = r.last || r.pieces.length === 0;
          if (r.exact === false && !state.provisional) provisional(r);
        } else if (!state.atStart && above < kScreens * screen) {
          const r = await fetchWindow('before=' + SprintSheet.start(sheet), generation);
          if (r === null) return;
          const top = scroller.scrollTop, height = scroller.scrollHeight;
          widen(SprintSheet.addBefore(sheet, r.pieces));
          scroller.scrollTop = top + (scroller.scrollHeight - height);
          state.atStart = r.first || r.pieces.length === 0;
          if (r.exact === false && !state.provisional) provisional(r);
        } else {
          break;
        }
      }
      trim();
    } finally {
      if (generation === state.generation) {
        state.busy = false;
        busy(false);
        moved();
      }
    }
  }

  // Drops the pieces more than kKeep screens above or below the screen,
  // once more than kSlack screens beyond that have gathered, so that a
  // trimming is rare and removes many at once (sheet.js finds what to keep
  // by a binary search of the boxes, and removes the rest in one go).
  function trim() {
    const started = performance.now();
    const screen = scroller.clientHeight || 600;
    const box = scroller.getBoundingClientRect();
    const first = sheet.firstElementChild, last = sheet.lastElementChild;
    if (!first) return;
    const far = (kKeep + kSlack) * screen;
    if (first.getBoundingClientRect().top > box.top - far && last.getBoundingClientRect().bottom < box.bottom + far) return;
    const start = SprintSheet.start(sheet), end = SprintSheet.end(sheet);
    if (!SprintSheet.trim(sheet, box.top - kKeep * screen, box.bottom + kKeep * screen, scroller)) return;
    if (SprintSheet.start(sheet) !== start) state.atStart = false;
    if (SprintSheet.end(sheet) !== end) state.atEnd = false;
    // The time of the last trimming, for the benchmark.
    document.body.dataset.trimmed = (performance.now() - started).toFixed(1);
  }

  // The piece (or part of one) at the top of the screen, and its first byte.
  const topPiece = () => SprintSheet.at(sheet, scroller.getBoundingClientRect().top);
  function place() {
    const top = topPiece();
    return top ? Number(top.dataset.p) : 0;
  }

  // The sheet holds the widest line (twips from the left margin; the Letter
  // text line at least) of the pieces it has shown, as the server tells
  // it: a 132-column document is not cut off.  The Letter sheet's text line
  // and margins, and the pixel, are those of the HTML output (page.h).
  const kTextTwips = 9360, kMarginTwips = 1440, kTwipsPerPixel = 15;
  function widen(widest) {
    if (!(widest > state.widest)) return;
    state.widest = widest;
    sheet.style.width = widest / 20 + 'pt';
    sheet.style.setProperty('--sheet', (widest + 2 * kMarginTwips) / kTwipsPerPixel + 'px');
  }

  // The readout's box is as wide as its widest text for the document (set
  // when the number of pages becomes known), so that a new text as the
  // reader scrolls lays out nothing else.
  const measure = document.createElement('canvas').getContext('2d');
  function sizeReadout() {
    state.readoutFor = state.pages;
    const el = $('place');
    const pages = state.pages ? state.pages.toLocaleString('en') : '';
    const widest = pages ? 'page ' + pages + ' of ' + pages + ' \u00b7 100 %' : 'page 99,999 \u00b7 100 %';
    measure.font = getComputedStyle(el).font;
    const width = Math.ceil(measure.measureText(widest).width) + 2 + 'px';
    if (el.style.width !== width) el.style.width = width;
  }

  // page: the page on screen, where it is known.
  function thumbAt(fraction, page) {
    const track = $('track').clientHeight - $('thumb').offsetHeight;
    $('thumb').style.top = Math.round(Math.min(1, Math.max(0, fraction)) * track) + 'px';
    if (state.readoutFor !== state.pages) sizeReadout();
    const of = state.pages ? ' of ' + state.pages.toLocaleString('en') : '';
    setText($('place'), (page ? 'page ' + page.toLocaleString('en') + of + ' \u00b7 ' : '') + perCent(fraction));
  }

  // Only when it changes: a new text lays its box out again.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  // The bar, the readout and the address follow the first piece on screen.
  function moved() {
    const top = topPiece();
    if (!top || state.id < 0 || state.jumping) return;
    const position = Number(top.dataset.p);
    const bottom = scroller.scrollHeight > scroller.clientHeight + 2 &&
      scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
    thumbAt(state.atEnd && bottom ? 1 : position / Math.max(1, state.size),
      SprintSheet.pageAt(top, scroller.getBoundingClientRect().top));
    state.shown = position;
    clearTimeout(state.bookmark);
    const entry = entryOf();
    state.bookmark = setTimeout(() => keepPlace(position, entry), 200);
  }

  // The address of a place of the document shown.
  const addressOf = (position) => '#d=' + state.id + '&p=' + position + (state.hidden ? '&h=1' : '');

  // Each step of the history is told by a number of its own (its state),
  // so that a place is never written into a step that Back or Forward has
  // just made current: the browser changes the step before the page hears
  // of it.
  const entryOf = () => (history.state && history.state.entry) || 0;
  let entries = Date.now();
  function numberEntry() {
    if (!entryOf()) history.replaceState({ entry: ++entries }, '', location.href);
  }

  // The address follows the place shown, in the same step of the history.
  function keepPlace(position, entry = entryOf()) {
    clearTimeout(state.bookmark);
    const address = addressOf(position);
    if (entryOf() === entry && location.hash !== address) history.replaceState(history.state, '', address);
  }

  // A jump the reader asked for (the bar, Home, End, the go-to box, a hit
  // of Find) is a new step of the history, so that Back returns to the
  // place before it.
  // A page: the step's address says the place once it is shown.
  function go(position, toEnd = false, page = 0) {
    if (state.shown !== undefined) keepPlace(state.shown);
    history.pushState({ entry: ++entries }, '', page ? location.href : addressOf(position));
    state.shown = page ? undefined : position;
    return jump(position, toEnd, page);
  }

  // 0 and 100 only at the ends; a tenth below 10 %.
  function perCent(fraction) {
    const p = 100 * fraction;
    if (p >= 10) return Math.min(p < 100 ? 99 : 100, Math.round(p)) + ' %';
    return (p === 0 ? '0' : Math.max(0.1, Math.round(p * 10) / 10).toFixed(1)) + ' %';
  }

  scroller.addEventListener('scroll', () => {
    moved();
    fill();
  }, { passive: true });

  // The bar: a click or a drag opens the document at that byte.
  const track = $('track');
  function trackFraction(e) {
    const r = track.getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientY - r.top) / r.height));
  }
  track.addEventListener('pointerdown', (e) => {
    track.setPointerCapture(e.pointerId);
    track.dataset.drag = '1';
    $('thumb').style.top = trackFraction(e) * (track.clientHeight - $('thumb').offsetHeight) + 'px';
  });
  track.addEventListener('pointermove', (e) => {
    if (track.dataset.drag === '1')
      $('thumb').style.top = trackFraction(e) * (track.clientHeight - $('thumb').offsetHeight) + 'px';
  });
  track.addEventListener('pointerup', (e) => {
    track.dataset.drag = '';
    const f = trackFraction(e);
    if (f >= 0.999) goToEnd();
    else go(Math.floor(f * state.size));
    scroller.focus();
  });

  // Keys.  In the sheet the scroller scrolls by itself (arrows, Page Up
  // and Down, space); Home and End go to the document's ends, which the
  // window may not hold.  With a control of the bar focused, the keys that
  // scroll still scroll the sheet (those that work the control, Space and
  // Enter on a button, the arrows in a box of text, are left to it), and
  // Escape leaves a box for the sheet.
  const kLine = 40;   // pixels of an arrow key
  function scrollSheet(key, shift) {
    const page = Math.max(scroller.clientHeight * 0.875, scroller.clientHeight - kLine);
    const by = { PageDown: page, PageUp: -page, ArrowDown: kLine, ArrowUp: -kLine, ' ': shift ? -page : page }[key];
    if (by === undefined) return false;
    scroller.scrollBy({ top: by, behavior: 'instant' });
    return true;
  }
  document.addEventListener('keydown', (e) => {
    if (state.id < 0 || e.altKey) return;
    const typing = e.target instanceof HTMLInputElement && e.target.type !== 'checkbox';
    if (e.key === 'f' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      $('query').focus();
      $('query').select();
      return;
    }
    if (e.ctrlKey || e.metaKey) return;
    if (typing) {
      if (e.key === 'Escape') {
        e.preventDefault();
        scroller.focus();
      } else if ((e.key === 'PageDown' || e.key === 'PageUp') && scrollSheet(e.key, false)) {
        e.preventDefault();
      }
      return;
    }
    if (e.key === 'Home') {
      e.preventDefault();
      go(0);
    } else if (e.key === 'End') {
      e.preventDefault();
      goToEnd();
    } else if (e.target !== scroller && !(e.key === ' ' && e.target !== document.body) && scrollSheet(e.key, e.shiftKey)) {
      // A key that scrolls, with the focus outside the sheet.
      e.preventDefault();
      scroller.focus();
    }
  });
  // A control used with the mouse hands the keys back to the sheet (a
  // button keeps them, so that Enter does it again).
  for (const id of ['hidden', 'to-list']) {
    $(id).addEventListener('click', (e) => {
      if (e.detail > 0) scroller.focus();
    });
  }

  // The go-to box: a per cent of the document ("50", "50 %", "12.5%"), or
  // a page ("p 12", "p12", "page 12"; past the last page: the last).
  $('goto').addEventListener('submit', (e) => {
    e.preventDefault();
    const box = $('to');
    const text = box.value.trim();
    const m = /^(\d+(?:[.,]\d+)?)\s*%?$/.exec(text);
    const f = m ? Number(m[1].replace(',', '.')) / 100 : NaN;
    const pm = /^p(?:age)?\.?\s*(\d+)$/i.exec(text);
    const page = pm ? Number(pm[1]) : NaN;
    if (!(f >= 0 && f <= 1) && !(page >= 1 && page < 2 ** 32)) {
      box.setCustomValidity('A per cent of the document, from 0 to 100, or a page: p 12');
      box.reportValidity();
      return;
    }
    box.setCustomValidity('');
    box.value = '';
    if (page >= 1) go(0, false, page);
    else if (f >= 1) goToEnd();
    else go(Math.floor(f * state.size));
    scroller.focus();
  });
  $('to').addEventListener('input', () => $('to').setCustomValidity(''));

  $('hidden').addEventListener('change', () => {
    const position = place();
    state.hidden = $('hidden').checked;
    $('doc-style').href = 'doc.css' + (state.hidden ? '?hidden=1' : '');
    jump(position);
  });

  // --- find --------------------------------------------------------------

  $('find').addEventListener('submit', (e) => {
    e.preventDefault();
    find(true);
  });
  $('prev').addEventListener('click', () => find(false));
  $('query').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.shiftKey) {
      e.preventDefault();
      find(false);
    }
  });

  // A search goes on from the piece on screen (or the last hit) through
  // the end of the document to its start, and stops where it began; the
  // server answers within a second with a hit or where to go on, and says
  // how much it has searched.
  async function find(forward) {
    const query = $('query').value;
    if (!query) return;
    if (query !== state.query) {
      state.query = query;
      state.hit = null;
    }
    const search = ++state.search;
    const id = state.id;
    let at, skip;
    if (state.hit) {
      at = state.hit.p;
      skip = forward ? state.hit.k + 1 : state.hit.k;
    } else {
      at = place();
      skip = 0;
    }
    const start = at;
    let wrapped = false;
    document.body.dataset.hit = '';
    $('found').textContent = 'Searching…';
    for (;;) {
      const r = await api('doc/' + id + '/find?q=' + encodeURIComponent(query) + '&at=' + at + '&start=' + start +
        '&skip=' + skip + '&dir=' + (forward ? 'next' : 'prev') + (wrapped ? '&wrapped=1' : '') +
        (state.hidden ? '&hidden=1' : ''));
      if (search !== state.search || id !== state.id) return;
      if (r.error) {
        $('found').textContent = '';
        showError(r.error);
        return;
      }
      if (r.hit) {
        state.hit = r.hit;
        $('found').textContent = r.wrapped ? (forward ? 'Found, from the start' : 'Found, from the end') : 'Found';
        await showHit(r.hit, query);
        return;
      }
      if (r.done) {
        $('found').textContent = state.hit ? 'No other hit' : 'Not found';
        document.body.dataset.hit = 'none';
        return;
      }
      if (r.next !== undefined) {
        if (r.wrapped) wrapped = true;
        at = r.next;
        skip = 0;
        $('found').textContent = 'Searching ' + perCent(Math.min(1, r.searched / Math.max(1, r.size))) +
          (wrapped ? ', wrapped' : '');
      } else {
        await sleep(250);
      }
    }
  }

  async function showHit(hit, query) {
    if (SprintSheet.partsOf(sheet, hit.p).length === 0) await go(hit.p);
    const parts = SprintSheet.partsOf(sheet, hit.p);
    if (parts.length === 0) return;
    const range = rangeOf(parts, fold(query), hit.k);
    if (range) {
      if (globalThis.CSS && CSS.highlights) CSS.highlights.set('hit', new Highlight(range));
      const r = range.getBoundingClientRect();
      scroller.scrollTop += r.top - scroller.getBoundingClientRect().top - scroller.clientHeight / 3;
      document.body.dataset.hitText = range.toString();
    }
    document.body.dataset.hit = hit.p + ':' + hit.k;
    await fill();
  }

  // Hit k of the piece's text as the reader sees it (the text of its
  // paragraphs, a line end between two, hidden text only when shown, a
  // hard space and a hard hyphen as typed ones): the same text the
  // server's search counts hits in.
  function rangeOf(parts, query, k) {
    const nodes = [];
    let text = '';
    let paragraph;
    for (const part of parts) {
      const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!state.hidden && node.parentElement.closest('.h')) continue;
        const p = node.parentElement.closest('p');
        if (paragraph !== undefined && p !== paragraph) text += '\n';
        paragraph = p;
        nodes.push({ node, start: text.length });
        text += node.data;
      }
    }
    const folded = fold(text);
    let at = -1;
    for (let i = 0, from = 0; i <= k; ++i) {
      const next = folded.indexOf(query, from);
      if (next < 0) break;
      at = next;
      from = next + query.length;
    }
    if (at < 0) return null;
    const place = (offset) => {
      let i = nodes.length - 1;
      while (i > 0 && nodes[i].start > offset) --i;
      return [nodes[i].node, Math.min(offset - nodes[i].start, nodes[i].node.data.length)];
    };
    const range = document.createRange();
    range.setStart(...place(at));
    range.setEnd(...place(at + query.length - 1).map((v, i) => (i === 1 ? v + 1 : v)));
    return range;
  }

  // --- start -------------------------------------------------------------

  $('to-list').addEventListener('click', (e) => {
    e.preventDefault();
    history.pushState({ entry: ++entries }, '', '#');
    showList();
  });

  (async () => {
    busy(true);
    const list = await api('docs');
    if (list.error) {
      showError(list.error);
      return;
    }
    state.docs = list.docs;
    window.addEventListener('hashchange', route);
    route();
  })();
})();
