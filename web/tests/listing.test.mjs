// The page's listing, messages and status against kolvatra-list's standard
// output, standard error and exit status, each on a terminal, for a table of
// archives, hostile ones among them; names decoded and shown as text.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  archivebytes, assertshown, nativelist, open, loadarchive, runnative, scratch, startbrowser, variedbytes, writearchive,
} from './support.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

const many = new archivebytes().header();
for (let i = 0; i < 100000; i++) many.file(`f${String(i).padStart(6, '0')}`, '');

const archives = [
  ['empty.qvr', Buffer.alloc(0)],
  ['headeronly.qvr', new archivebytes().header(-1, 42).bytes()],
  ['headercut.qvr', Buffer.from([0xff, 0xfe, 0x01])],
  ['directories.qvr', new archivebytes().header(7, -7).directory('a').directory('a/b').directory('c', 77).bytes()],
  ['datacut.qvr', new archivebytes().header().directory('d').file('d/whole', 'all of it')
    .entry('d/cut', 100, 0).raw('only ten b').bytes()],
  ['sizecut.qvr', new archivebytes().header().file('first', 'x').raw(Buffer.alloc(258)).bytes()],
  ['tail.qvr', new archivebytes().header().file('one', 'data').raw(Buffer.alloc(100, 0x41)).bytes()],
  ['negative.qvr', new archivebytes().header().entry('minus', -5, 0).file('after', 'still read').bytes()],
  ['declared.qvr', new archivebytes().header().entry('huge', 2147483647, 0).raw(variedbytes(1000)).bytes()],
  ['kinds.qvr', new archivebytes().header().entry('two', 9, 2).entry('minusone', 9, -1).file('last', 'z').bytes()],
  ['controls.qvr', new archivebytes().header().file('line\nbreak', '1').file('esc\x1b[31mred', '2')
    .file('tab\there', '3').file('back\\slash', '4').file('del\x7f', '5').file('c1\u0085', '6').bytes()],
  ['latin1.qvr', new archivebytes().header().file(Buffer.from('caf\xe9', 'latin1'), 'abc')
    .file(Buffer.from('\xe9t\xe9/\x85', 'latin1'), 'c1').bytes()],
  ['html.qvr', new archivebytes().header().file('<img src=x onerror=alert(1)>', 'x').bytes()],
  ['fullname.qvr', new archivebytes().header().file('n'.repeat(256), 'no NUL').bytes()],
  // A directory no file system can make: kolvatra's mkdir line, in the
  // GNU C library's words.
  ['fulldirectory.qvr', new archivebytes().header().directory('d'.repeat(256)).file('after', 'x').bytes()],
  ['refused.qvr', new archivebytes().header().file('/etc/absolute', 'a').file('../up', 'b').directory('a/../b')
    .file('trailing/', 'c').directory('').file('.', 'd').file('fine', 'e').bytes()],
  ['many.qvr', many.bytes()],
  ['zeros.qvr', Buffer.alloc(1024 * 1024)],
  ['random.qvr', variedbytes(16 * 1024 * 1024, 99)],
];

test('the sample archive lists as kolvatra-list lists it', async (t) => {
  const directory = scratch(t);
  const packed = runnative('kolvatra-pack', ['-w', '1', '-l', '4', join(directory, 'sample.qvr'), 'docs', 'hello.txt'],
                           join(import.meta.dirname, '..', '..', 'samples', 'tree'));
  assert.equal(packed.status, 0, packed.err);
  const page = await open(t, session);
  const shown = await loadarchive(page, join(directory, 'sample.qvr'));
  assert.deepEqual(shown, nativelist(directory, 'sample.qvr'));
  assert.equal(shown.status, 0);
  assert.match(shown.listing, /^FILE: {9}42 docs\/readme$/m);
  assert.equal(await page.textContent('#status'), 'Listed: nothing to report.');
  assert.deepEqual(page.problems, []);
});

for (const [name, bytes] of archives) {
  test(`${name}: the listing, the messages and the status are kolvatra-list's`, async (t) => {
    const directory = scratch(t);
    const path = writearchive(directory, name, bytes);
    const page = await open(t, session);
    const shown = await loadarchive(page, path);
    const expected = nativelist(directory, name);
    if (name === 'latin1.qvr') {
      // On a terminal kolvatra-list shows the bytes that are no UTF-8 as
      // escapes; the page reads the name as ISO-8859-1 instead, and still
      // escapes its control characters.
      assert.match(expected.listing, /^FILE: {10}3 caf\\351$/m);
      assert.match(shown.listing, /^FILE: {10}3 café$/m);
      assert.match(shown.listing, /^FILE: {10}2 été\/\\205$/m);
    }
    assertshown(assert, shown, expected);
    assert.deepEqual(page.problems, []);
  });
}

// A listing of 100,000 lines comes from the worker as it is made, a thousand
// lines a piece, each an element of its own that the browser lays out only
// once it is in sight; the status is set once, after the last piece.
test('a long listing comes in pieces, whole, laid out where in sight, its status once', async (t) => {
  const directory = scratch(t);
  const page = await open(t, session, {}, () => {
    window.statuses = [];
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.target.id === 'status' && record.target.hasAttribute('data-status')) {
          window.statuses.push([record.target.dataset.status, document.getElementById('listing').children.length]);
        }
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-status'] });
    document.addEventListener('contentvisibilityautostatechange', (event) => (event.target.skipped = event.skipped),
                              { capture: true });
  });
  const shown = await loadarchive(page, writearchive(directory, 'many.qvr', many.bytes()));
  const expected = nativelist(directory, 'many.qvr');
  assert.equal(shown.listing, expected.listing);
  // The first piece is in sight, and laid out; the last, a hundred
  // thousand lines below, is not.
  await page.waitForFunction(() => document.querySelector('#listing > div')?.skipped === false);
  const pieces = await page.evaluate(() => [...document.getElementById('listing').children].map((piece) => ({
    tag: piece.tagName, lines: piece.textContent.split('\n').length - 1, whole: piece.textContent.endsWith('\n'),
    skipped: piece.skipped,
  })));
  const lines = expected.listing.split('\n').length - 1;
  assert.equal(pieces.length, Math.ceil(lines / 1000));
  for (const [i, piece] of pieces.entries()) {
    assert.deepEqual([piece.tag, piece.lines, piece.whole], ['DIV', Math.min(1000, lines - 1000 * i), true], `piece ${i}`);
  }
  assert.equal(pieces.at(-1).skipped, true);
  assert.deepEqual(await page.evaluate(() => window.statuses), [['0', pieces.length]]);
  assert.deepEqual(page.problems, []);
});

// The worker keeps the lines of a piece not yet posted as their bytes, in
// one buffer that long names grow past its first 64 KiB, and decodes each
// piece once, as it posts it: a listing of names of many bytes of UTF-8 is
// kolvatra-list's, line for line, from a decode a piece and not one a
// line; and the next archive's listing holds nothing of the one before.
test('the listing is decoded a piece at a time, long UTF-8 names among them; the next starts afresh', async (t) => {
  const directory = scratch(t);
  const long = new archivebytes().header();
  for (let d = 0; d < 3; d++) {
    long.directory(`d${d}`);
    for (let f = 0; f < 800; f++) long.file(`d${d}/${'\u00e9'.repeat(120)}${f}`, 'x');
  }
  const page = await open(t, session);
  const [worker] = page.workers().length > 0 ? page.workers() : [await page.waitForEvent('worker')];
  await worker.evaluate(() => {
    self.decodes = 0;
    const decode = TextDecoder.prototype.decode;
    TextDecoder.prototype.decode = function (...args) {
      self.decodes++;
      return decode.apply(this, args);
    };
  });
  const shown = await loadarchive(page, writearchive(directory, 'long.qvr', long.bytes()));
  assertshown(assert, shown, nativelist(directory, 'long.qvr'));
  const lines = shown.listing.split('\n').length - 1;
  assert.ok(lines > 2400);
  const decodes = await worker.evaluate(() => self.decodes);
  assert.ok(decodes < lines / 100, `${decodes} decodes for ${lines} lines`);
  const next = await loadarchive(page, writearchive(directory, 'datacut.qvr', archives[4][1]));
  assertshown(assert, next, nativelist(directory, 'datacut.qvr'));
  assert.deepEqual(page.problems, []);
});

test('control characters are shown escaped, as kolvatra shows them on a terminal', async (t) => {
  const directory = scratch(t);
  const page = await open(t, session);
  const shown = await loadarchive(page, writearchive(directory, 'controls.qvr', archives[10][1]));
  for (const line of ['line\\012break', 'esc\\033[31mred', 'tab\\011here', 'back\\134slash', 'del\\177',
                      'c1\\302\\205']) {
    assert.ok(shown.listing.includes(` ${line}\n`), line);
    assert.ok((await page.textContent('#tree')).includes(line), line);
  }
});

test('a name that is not UTF-8 reads as ISO-8859-1 in the tree, marked so', async (t) => {
  const directory = scratch(t);
  const page = await open(t, session);
  await loadarchive(page, writearchive(directory, 'latin1.qvr', archives[11][1]));
  const item = page.locator('#tree > li', { hasText: 'café' });
  assert.equal(await item.locator('.name').textContent(), 'café');
  assert.equal(await item.locator('.mark').textContent(), 'ISO-8859-1');
  // A directory entry that was never stored is no directory kolvatra makes:
  // été/\205 has no parent, and is passed over, saying so (kolvatra-list's
  // messages say nothing of it).
  assert.deepEqual(await page.locator('#passedlist > li').allTextContents(),
                   ['file été/\\205the directory it goes in is not made before it']);
  assert.deepEqual(await page.locator('#tree .name').allTextContents(), ['café']);
});

// Names with control characters and backslashes, in UTF-8 and in
// ISO-8859-1: the tree shows each as the page's listing shows it, the text
// kolvatra-list writes to a terminal, its ISO-8859-1 names read as such.
// The escapes are the commands' own (the worker asks the C++ for them): the
// page's script has no escaping of its own.
test('the tree shows a name with escapes as kolvatra-list shows it', async (t) => {
  const directory = scratch(t);
  const names = [['c1\u0085', 'c1\\302\\205', 'c1\\302\\205'], ['tab\there', 'tab\\011here', 'tab\\011here'],
                 ['back\\slash', 'back\\134slash', 'back\\134slash'],
                 [Buffer.from('caf\xe9\x85', 'latin1'), 'café\\205', 'caf\\351\\205'],
                 [Buffer.from('x\x1b\xff', 'latin1'), 'x\\033ÿ', 'x\\033\\377'],
                 // The first character of ISO-8859-1 of its own, a no-break
                 // space, and the last C1 control before it.
                 [Buffer.from('a\xa0b', 'latin1'), 'a\u00a0b', 'a\\240b'],
                 [Buffer.from('c\x9fd', 'latin1'), 'c\\237d', 'c\\237d'],
                 // U+FFFD stored as such is UTF-8; a surrogate and an
                 // overlong form are not.
                 ['s\ufffds', 's\ufffds', 's\ufffds'],
                 [Buffer.from('s\xed\xa0\x80', 'latin1'), 'sí\u00a0\\200', 's\\355\\240\\200'],
                 [Buffer.from('o\xc0\xaf', 'latin1'), 'oÀ¯', 'o\\300\\257'],
                 [Buffer.from('e\xe0\x80\xaf', 'latin1'), 'eà\\200¯', 'e\\340\\200\\257'],
                 // UTF-8 that the terminal shows as it is, beside a byte
                 // that is not: each byte read as ISO-8859-1.
                 [Buffer.from('\xc3\xa9\xc2\x85\xff', 'latin1'), 'Ã©Â\\205ÿ', 'é\\302\\205\\377']];
  const bytes = new archivebytes().header();
  for (const [name] of names) bytes.file(name, 'n');
  const page = await open(t, session);
  const shown = await loadarchive(page, writearchive(directory, 'escapes.qvr', bytes.bytes()));
  const native = nativelist(directory, 'escapes.qvr');
  const listed = (listing) => listing.split('\n').filter((line) => line.startsWith('FILE:'))
    .map((line) => line.replace(/^FILE: +[0-9]+ /, ''));
  assert.deepEqual(listed(native.listing), names.map(([, , terminal]) => terminal));
  assert.deepEqual(listed(shown.listing), names.map(([, page]) => page));
  assert.deepEqual(await page.locator('#tree .name').allTextContents(), names.map(([, page]) => page));
  assert.deepEqual(await page.evaluate(() => [typeof shownname, typeof octal, typeof decodeline]),
                   ['undefined', 'undefined', 'undefined']);
});

test('a name that looks like HTML is shown as its characters', async (t) => {
  const directory = scratch(t);
  const page = await open(t, session);
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  const shown = await loadarchive(page, writearchive(directory, 'html.qvr', archives[12][1]));
  assert.ok(shown.listing.includes('FILE:          1 <img src=x onerror=alert(1)>\n'));
  assert.equal(await page.locator('#tree .name').textContent(), '<img src=x onerror=alert(1)>');
  assert.equal(await page.locator('img').count(), 0);
  assert.deepEqual(dialogs, []);
});
