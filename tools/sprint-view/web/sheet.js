// SPDX-License-Identifier: Apache-2.0
// The sheet of sprint-view's page: the pieces of the document that the
// server sent, in order, as the HTML output lays them out.
//
// A piece is a chunk, or a part of a longer one (the server cuts a chunk
// of more than about 16 KiB into pieces: a document whose lines end in LF
// alone is one paragraph).  A piece that starts inside a paragraph
// ("cont") continues the last <p> of the piece before it.  So that such a
// paragraph is laid out as in the whole document (its lines broken where
// the browser breaks the one paragraph, not at every piece), its parts are
// joined into one <p>: each part a <span class="s"> of that <p>, which
// stands alone in a block <div class="k long">.  Everything else of a
// piece stays in a block <div class="k"> of its own.  Every block and span
// carries its piece's first byte and the byte after its last (data-p,
// data-e), its chunk (data-n) and, where the server knows it, the page its
// first byte is on (data-pg); the first part of a piece that continues a
// paragraph is marked data-cont.
//
// The sheet stays small whatever the document's size: trim() drops blocks
// far from the screen, and parts of a long paragraph too.  Dropping the
// start of a paragraph would move the breaks of the lines after it, so
// the first line left is indented by where it started (text-indent); the
// line breaks stay where they were.  The paragraph's own style comes back
// with its start when the pieces above are asked for again.
'use strict';
const SprintSheet = (() => {
  // The HTML renderer's markup, parsed: every text of the document in it is
  // escaped, and the policy of the page lets no script run from it.
  function parse(html) {
    const t = document.createElement('template');
    t.innerHTML = html;
    return [...t.content.children];
  }

  function mark(el, piece, cont) {
    el.dataset.p = piece.p;
    el.dataset.e = piece.e;
    el.dataset.n = piece.n;
    if (piece.pg !== undefined) el.dataset.pg = piece.pg;
    if (cont) el.dataset.cont = '1';
    return el;
  }

  // The children of p moved into a span of the piece.
  function part(p, piece, cont) {
    const span = mark(document.createElement('span'), piece, cont);
    span.className = 's';
    span.append(...p.childNodes);
    return span;
  }

  // A block of the long paragraph whose <p> is p (emptied into one part).
  function longBlock(p, piece, cont) {
    const div = mark(document.createElement('div'), piece, cont);
    div.className = 'k long';
    const span = part(p, piece, cont);
    p.append(span);
    div.append(p);
    return div;
  }

  const isP = (el) => el && el.tagName === 'P';
  const isLong = (el) => el && el.classList.contains('long');
  // The pieces a block starts and ends with (a long block holds parts of
  // several): a piece split over two blocks is never cut apart.
  const firstPiece = (block) => (isLong(block) ? block.firstElementChild.firstElementChild : block).dataset.p;
  const lastPiece = (block) => (isLong(block) ? block.firstElementChild.lastElementChild : block).dataset.p;

  // The last <p> of the block `last` will go on in the next piece: it
  // becomes a long block of its own (its attributes kept) after what comes
  // before it in its block.
  function openTail(container, last) {
    if (isLong(last)) return last;
    const p = last.lastElementChild;
    const piece = { p: last.dataset.p, e: last.dataset.e, n: last.dataset.n, pg: last.dataset.pg };
    const long = longBlock(p, piece, false);
    if (last.childElementCount === 0) last.replaceWith(long);
    else last.after(long);
    return long;
  }

  // The widest line of the pieces added (twips from the left end of the
  // text line, as the server tells it for each piece: "w").
  let widest = 0;

  // Adds one piece at the end of container (the sheet, or a list of
  // blocks being built for its start).
  function append(container, piece) {
    const parts = parse(piece.html);
    if (piece.w > widest) widest = piece.w;
    const last = container.lastElementChild;
    let rest = parts;
    if (piece.cont && isP(parts[0])) {
      if (last && isP(last.lastElementChild || last)) {
        const long = openTail(container, last);
        long.firstElementChild.append(part(parts[0], piece, true));
        long.dataset.e = piece.e;
      } else {
        // The piece before is not here: the paragraph's part stands alone.
        container.append(longBlock(parts[0], piece, true));
      }
      rest = parts.slice(1);
    }
    // A piece with nothing to show (the last byte of a document) keeps its
    // place in the sheet all the same.
    if (rest.length > 0 || parts.length === 0) {
      const div = mark(document.createElement('div'), piece, false);
      div.className = 'k';
      div.append(...rest);
      container.append(div);
    }
  }

  // The pieces of an answer after the sheet's last.  Each of these returns
  // the widest line (twips) of what it added.
  function addAfter(sheet, pieces) {
    widest = 0;
    for (const piece of pieces) append(sheet, piece);
    return widest;
  }

  // The pieces of an answer before the sheet's first: built apart, then
  // the paragraph the sheet starts inside joined with its start.
  function addBefore(sheet, pieces) {
    widest = 0;
    const built = document.createElement('div');
    for (const piece of pieces) append(built, piece);
    const first = sheet.firstElementChild;
    const last = built.lastElementChild;
    if (first && last && isLong(first) && first.firstElementChild.firstElementChild.dataset.cont === '1' &&
        isP(last.lastElementChild || last)) {
      const open = openTail(built, last);
      const p = open.firstElementChild;
      const target = first.firstElementChild;
      // The paragraph's attributes are those of its start (the indent of a
      // trimmed start goes with them).
      for (const name of target.getAttributeNames()) target.removeAttribute(name);
      for (const name of p.getAttributeNames()) target.setAttribute(name, p.getAttribute(name));
      target.prepend(...p.childNodes);
      first.dataset.p = open.dataset.p;
      first.dataset.n = open.dataset.n;
      if (open.dataset.pg !== undefined) first.dataset.pg = open.dataset.pg;
      else delete first.dataset.pg;
      if (open.dataset.cont === '1') first.dataset.cont = '1';
      else delete first.dataset.cont;
      open.remove();
    }
    sheet.prepend(...built.children);
    return widest;
  }

  // The index of the first of items for which test holds (false, then
  // true, in order), or items.length.
  function firstWhere(items, test) {
    let low = 0, high = items.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (test(items[middle])) high = middle;
      else low = middle + 1;
    }
    return low;
  }

  const top = (el) => el.getBoundingClientRect().top;
  const bottom = (el) => el.getBoundingClientRect().bottom;

  // Drops what lies above y and below y2 (viewport coordinates), keeping
  // whole pieces (a piece whose parts lie on both sides of a cut stays:
  // the sheet asks again from its first and last byte) and at least one
  // block.  Returns whether anything went.
  function trim(sheet, y, y2, scroller) {
    const blocks = sheet.children;
    if (blocks.length === 0) return false;
    let dropped = false;
    // Below: blocks that start below y2, then parts of a long last block.
    let cut = Math.max(1, firstWhere(blocks, (b) => top(b) >= y2));
    while (cut < blocks.length && firstPiece(blocks[cut]) === lastPiece(blocks[cut - 1])) ++cut;
    if (cut < blocks.length) {
      const range = document.createRange();
      range.setStartBefore(blocks[cut]);
      range.setEndAfter(sheet.lastElementChild);
      range.deleteContents();
      dropped = true;
    }
    const lastBlock = sheet.lastElementChild;
    if (isLong(lastBlock) && bottom(lastBlock) > y2) {
      const spans = lastBlock.firstElementChild.children;
      const c = Math.max(1, firstWhere(spans, (s) => top(s) >= y2));
      if (c < spans.length) {
        while (spans.length > c) spans[spans.length - 1].remove();
        lastBlock.dataset.e = spans[c - 1].dataset.e;
        dropped = true;
      }
    }
    // Above: blocks that end above y, then parts of a long first block.
    const before = { top: scroller.scrollTop, height: scroller.scrollHeight };
    let above = false;
    let keep = Math.min(blocks.length - 1, firstWhere(blocks, (b) => bottom(b) > y));
    while (keep > 0 && firstPiece(blocks[keep]) === lastPiece(blocks[keep - 1])) --keep;
    if (keep > 0) {
      const range = document.createRange();
      range.setStartBefore(sheet.firstElementChild);
      range.setEndBefore(blocks[keep]);
      range.deleteContents();
      above = true;
    }
    const firstBlock = sheet.firstElementChild;
    if (isLong(firstBlock) && top(firstBlock) < y) {
      const p = firstBlock.firstElementChild;
      const spans = p.children;
      const k = Math.min(spans.length - 1, firstWhere(spans, (s) => bottom(s) > y));
      if (k > 0) {
        // Where the first part kept starts on its line, from the left of
        // the paragraph's text.
        const rect = (s) => s.getClientRects()[0] || s.getBoundingClientRect();
        const left = () => {
          const box = p.getBoundingClientRect();
          const style = getComputedStyle(p);
          return rect(spans[k]).left - box.left - parseFloat(style.paddingLeft) - parseFloat(style.borderLeftWidth);
        };
        const x = left();
        const range = document.createRange();
        range.setStartBefore(spans[0]);
        range.setEndBefore(spans[k]);
        range.deleteContents();
        // In the sheet's own pixels (it may be scaled): set, measured, set
        // again in proportion.
        p.style.textIndent = x + 'px';
        const got = left();
        if (got > 0.5 && Math.abs(got - x) > 0.5) p.style.textIndent = (x * x) / got + 'px';
        firstBlock.dataset.p = spans[0].dataset.p;
        if (spans[0].dataset.pg !== undefined) firstBlock.dataset.pg = spans[0].dataset.pg;
        if (spans[0].dataset.cont === '1') firstBlock.dataset.cont = '1';
        above = true;
      }
    }
    if (above) {
      // Read before the removal: at the bottom, the browser itself moves
      // scrollTop by what went.
      scroller.scrollTop = before.top - (before.height - scroller.scrollHeight);
      dropped = true;
    }
    return dropped;
  }

  // The block or part on screen at y (the first whose box reaches below it).
  function at(sheet, y) {
    const blocks = sheet.children;
    if (blocks.length === 0) return null;
    const block = blocks[Math.min(blocks.length - 1, firstWhere(blocks, (b) => bottom(b) > y))];
    if (!isLong(block)) return block;
    const spans = block.firstElementChild.children;
    return spans[Math.min(spans.length - 1, firstWhere(spans, (s) => bottom(s) > y))];
  }

  // The blocks and parts of the piece that starts at p, in order.
  const partsOf = (sheet, p) => [...sheet.querySelectorAll('.k:not(.long)[data-p="' + p + '"], .s[data-p="' + p + '"]')];

  // Where the sheet's pieces start and end.
  const start = (sheet) => (sheet.firstElementChild ? Number(firstPiece(sheet.firstElementChild)) : 0);
  const end = (sheet) => (sheet.lastElementChild ? Number(sheet.lastElementChild.dataset.e) : 0);

  // The page on screen at y, from el (what at() gives): the page of its
  // piece's first byte and the page breaks of that piece above y.
  // Undefined where the page is not known (a place not indexed yet).
  function pageAt(el, y) {
    const pg = Number(el.dataset.pg);
    if (!(pg > 0)) return undefined;
    const p = el.dataset.p;
    let breaks = 0;
    const block = isLong(el.parentElement && el.parentElement.parentElement) ? el.parentElement.parentElement : el;
    if (block === el) for (const b of el.getElementsByClassName('pb')) if (top(b) < y) ++breaks;
    for (let b = block.previousElementSibling; b && lastPiece(b) === p; b = b.previousElementSibling)
      breaks += b.getElementsByClassName('pb').length;
    return pg + breaks;
  }

  // The page breaks of the piece that starts at p, in order.
  const pageBreaksOf = (sheet, p) => partsOf(sheet, p).flatMap((el) => [...el.getElementsByClassName('pb')]);

  return { addAfter, addBefore, trim, at, partsOf, start, end, pageAt, pageBreaksOf };
})();
