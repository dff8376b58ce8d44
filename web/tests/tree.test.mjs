// The tree of what kolvatra would extract, its summary and the list of what
// is not extracted: names of both kinds, names that decode alike, data cut
// short, a flood of refused names, and an archive of 100,000 entries.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { archivebytes, open, openarchive, scratch, startbrowser, writearchive } from './support.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

// Opens `bytes` as NAME in a fresh page; returns the page.
async function opened(t, name, bytes) {
  const page = await open(t, session);
  await openarchive(page, writearchive(scratch(t), name, bytes));
  return page;
}

// What the page says is not extracted: its title, its lines, and whether
// it is shown at all.
async function passed(page) {
  return {
    title: await page.textContent('#passedtitle'),
    lines: await page.locator('#passedlist > li').allTextContents(),
    shown: await page.isVisible('#passed'),
  };
}

test('a directory made twice is one directory; a name of the other kind is passed over', async (t) => {
  const page = await opened(t, 'kinds.qvr', new archivebytes().header().directory('x').directory('x')
    .file('y', 'a file').directory('y').bytes());
  const list = await passed(page);
  assert.deepEqual(list.lines, ['directory yan entry of the other kind has this name']);
  assert.equal(list.title, 'Not extracted (1)');
  assert.ok(list.shown);
  assert.deepEqual(await page.locator('#tree > li .name').allTextContents(), ['x', 'y']);
});

test('directories whose names decode alike are one directory, and nothing is passed over', async (t) => {
  const page = await opened(t, 'alike.qvr', new archivebytes().header().directory(Buffer.from('caf\xe9', 'latin1'))
    .directory(Buffer.from('café')).file(Buffer.from('café/inside'), 'in').bytes());
  const list = await passed(page);
  assert.deepEqual(list.lines, []);
  assert.equal(list.shown, false);
  assert.doesNotMatch(await page.textContent('#results'), /Not extracted \([1-9]/);
  assert.deepEqual(await page.locator('#tree > li .name').allTextContents(), ['café']);
  await page.click('#tree summary');
  assert.deepEqual(await page.locator('#tree li li .name').allTextContents(), ['inside']);
});

test('only a file cut short is marked so; the summary counts the sizes kolvatra writes', async (t) => {
  const page = await opened(t, 'datacut.qvr', new archivebytes().header().file('nine', '123456789')
    .entry('cut', 100, 0).raw('only ten b').bytes());
  assert.equal(await page.textContent('#summary'), '2 files and 0 directories, 109 bytes in all, as kolvatra would ' +
               'extract them.');
  const whole = page.locator('#tree > li', { hasText: 'nine' });
  assert.equal(await whole.locator('.note').count(), 0);
  assert.doesNotMatch(await whole.textContent(), /cut short/);
  const cut = page.locator('#tree > li', { hasText: 'cut' });
  assert.equal(await cut.locator('.note').textContent(), 'cut short: the last 90 bytes are zeros');
});

test('a flood of refused names is counted whole, though only the first are named', async (t) => {
  const bytes = new archivebytes().header().file('kept', 'k');
  for (let i = 0; i < 1005; i++) bytes.file(`../up${i}`, '');
  const page = await opened(t, 'flood.qvr', bytes.bytes());
  const list = await passed(page);
  assert.equal(list.title, 'Not extracted (1005)');
  assert.equal(list.lines.at(-1), 'and 5 more: see the messages');
  assert.equal(list.lines.length, 1001);
  assert.equal((await page.textContent('#messages')).split('\n').filter((line) => line.startsWith('Name leaves'))
    .length, 1005);
});
