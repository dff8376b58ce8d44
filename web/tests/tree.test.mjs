// The tree of what kolvatra would extract, its summary and the list of what
// is not extracted: names of both kinds, names that decode alike, data cut
// short, a flood of refused names, and an archive of 100,000 entries.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  archivebytes, download, hundredthousand, listzip, memorypeak, open, loadarchive, scratch, startbrowser, writearchive,
} from './support.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

// Opens `bytes` as NAME in a fresh page; returns the page.
async function opened(t, name, bytes) {
  const page = await open(t, session);
  await loadarchive(page, writearchive(scratch(t), name, bytes));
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
  // A directory's names are made when it opens (its toggle event).
  await page.click('#tree summary');
  await page.waitForSelector('#tree li li .name');
  assert.deepEqual(await page.locator('#tree li li .name').allTextContents(), ['inside']);
});

// Nothing is kept below a name passed over, however deep: d\xe9 reads as
// the file dé and is passed over, so are the directory in it and the file
// in that, which is neither in the tree nor in the zip.
test('nothing below a name passed over is kept, however deep', async (t) => {
  const latin1 = (name) => Buffer.from(name, 'latin1');
  const page = await opened(t, 'below.qvr', new archivebytes().header().file('dé', 'a file')
    .directory(latin1('d\xe9')).directory(latin1('d\xe9/sub')).file(latin1('d\xe9/sub/deep'), 'deep')
    .file('kept', 'k').bytes());
  assert.deepEqual((await passed(page)).lines, [
    'directory déan entry of the other kind reads the same once decoded',
    'directory dé/subthe directory it goes in is left out',
    'file dé/sub/deepthe directory it goes in is left out',
  ]);
  assert.deepEqual(await page.locator('#tree .name').allTextContents(), ['dé', 'kept']);
  const zip = await download(page, () => page.click('text=Download all as zip'));
  assert.deepEqual(listzip(zip.path), [['dé', 6], ['kept', 1]]);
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

test('100,000 entries open, and the tree shows what is open of them', async (t) => {
  const page = await open(t, session, {}, () => {
    window.longtasks = [];
    new PerformanceObserver((list) => window.longtasks.push(...list.getEntries()))
      .observe({ type: 'longtask', buffered: true });
  });
  const path = writearchive(scratch(t), 'many.qvr', hundredthousand());
  const peak = memorypeak();
  await loadarchive(page, path);
  // Once the tree is there, two frames: the listing and the tree laid out
  // and painted, which is part of opening.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
    performance.mark('kolvatra-shown');
    done();
  }))));
  const grown = peak();
  assert.equal(await page.textContent('#summary'),
               '100000 files and 51 directories, 48.8 KiB in all, as kolvatra would extract them.');
  // Only the top is made into elements until a directory is opened, and
  // then a thousand of its names at a time.
  assert.equal(await page.locator('#tree li').count(), 51);
  const wide = page.locator('#tree > li', { hasText: 'wide' });
  assert.equal(await wide.locator('summary .size').textContent(), '50000 items');
  // The names are made a few hundred in a task; the button comes last.
  await wide.locator('summary').click();
  await wide.locator('text=Show 1000 more').waitFor();
  assert.equal(await wide.locator('li').count(), 1001);
  assert.equal(await wide.locator('li .name').first().textContent(), '00000');
  await wide.locator('text=Show 1000 more').click();
  await wide.locator('text=Show 1000 more').waitFor();
  assert.equal(await wide.locator('li').count(), 2001);
  assert.equal(await wide.locator('li .name').last().textContent(), '01999');

  // The tasks over 50 ms while the archive opened (up to the tree laid out
  // and painted), and after, while its largest directory was shown.
  const figures = await page.evaluate(() => {
    const at = (mark) => performance.getEntriesByName(mark)[0].startTime;
    const opening = window.longtasks.filter((task) => task.startTime < at('kolvatra-shown'));
    const longest = (tasks) => Math.max(0, ...tasks.map((task) => task.duration));
    return { listed: at('kolvatra-listed') - at('kolvatra-open'), tree: at('kolvatra-tree') - at('kolvatra-open'),
             opening: longest(opening), tasks: opening.length, showing: longest(window.longtasks),
             heap: performance.memory.usedJSHeapSize };
  });
  t.diagnostic(`100,050 entries: listed in ${figures.listed.toFixed(0)} ms, the tree in ${figures.tree.toFixed(0)} ms; ` +
               `opening, ${figures.tasks} tasks over 50 ms, the longest ${figures.opening.toFixed(0)} ms; showing ` +
               `2,000 names of a directory, the longest ${figures.showing.toFixed(0)} ms; the renderer grew by ` +
               `${(grown / 1024).toFixed(0)} MiB, the page's own script heap is ${(figures.heap / 1048576).toFixed(0)} MiB`);
});

test('names that Windows reads as another place or a device are not extracted, and the zip says so', async (t) => {
  const page = await opened(t, 'windows.qvr', new archivebytes().header().file('CON', 'c').file('nul.txt', 'n')
    .file('a\\..\\..\\x', 'up').file('C:x', 'drive').file('kept', 'k').bytes());
  const list = await passed(page);
  assert.equal(list.title, 'Not extracted (4)');
  for (const [i, pattern] of [/^file CON.*device/, /^file nul\.txt.*device/, /^file a\\134\.\.\\134\.\.\\134x.*leaves/,
                              /^file C:x.*leaves/].entries()) {
    assert.match(list.lines[i], pattern);
  }
  assert.deepEqual(await page.locator('#tree .name').allTextContents(), ['kept']);
  assert.equal(await page.textContent('#status'), 'Listed: nothing to report. 4 names are not extracted: see Not ' +
               'extracted.');
  assert.equal(await page.getAttribute('#status', 'data-status'), '0');
  const zip = await download(page, () => page.click('text=Download all as zip'));
  assert.deepEqual(listzip(zip.path), [['kept', 1]]);
  assert.match(await page.textContent('#zipstatus'), new RegExp('^The zip is made: windows\\.zip, [0-9]+ bytes, ' +
               'leaving out 4 names that would not extract where it is opened: see Not extracted\\.$'));
});
