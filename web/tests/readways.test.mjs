// Each way the worker reads a File, found by trying: where its streams have
// no BYOB reader it reads slices, and where it cannot read a File at all
// (WebKit's worker from file://) the page reads the pieces the worker asks
// for. Here the worker is made to be such a worker before the archive is
// opened, and every job must still give what kolvatra and kolvatra-pack
// give: the listing, both zips, a file alone, an archive of files; the page
// is never asked for more than a piece at once; and a read of the page that
// never answers fails the job with the time limit's sentence. Where the
// worker reads the File itself, the walk of the archive keeps more than one
// read in flight, and the zip asks for its next piece before it takes the
// CRC of the one it holds.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  archivebytes, assertshown, difftrees, download, loadarchive, nativelist, open, runnative, scratch, startbrowser,
  unzip, variedbytes, writearchive,
} from './support.mjs';
import { zipfaults } from './ziptools.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

const mib = 1024 * 1024;

// What the worker is made unable to do, in its own scope, before any read.
const ways = [
  ['no BYOB reader', () => {
    const getreader = ReadableStream.prototype.getReader;
    ReadableStream.prototype.getReader = function (options) {
      if (options && options.mode === 'byob') throw new TypeError('ReadableStreamBYOBReader needs a ReadableByteStreamController');
      return getreader.call(this, options);
    };
  }],
  ['no read of a File in the worker', () => {
    const fail = () => {
      throw new DOMException('The I/O read operation failed.', 'NotReadableError');
    };
    FileReaderSync.prototype.readAsArrayBuffer = fail;
    FileReader.prototype.readAsArrayBuffer = fail;
    Blob.prototype.stream = fail;
    for (const read of ['arrayBuffer', 'bytes', 'text']) Blob.prototype[read] = async () => fail();
  }],
];

// Pieces past the page's piece, small files between them, a file alone at
// the top, and a directory after it.
const bytes = new archivebytes().header(7, 9).directory('d').file('d/large', variedbytes(20 * mib + 3, 1))
  .file('d/small', 'small').file('d/empty', '').file('alone', variedbytes(3 * mib + 1, 2)).directory('e')
  .file('e/last', variedbytes(70000, 3)).bytes();

// The page with its worker made into such a worker; the page notes the
// longest read the worker asked it for.
async function crippled(t, cripple) {
  const page = await open(t, session, {}, () => {
    window.longestread = 0;
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (start, end) {
      window.longestread = Math.max(window.longestread, (end ?? this.size) - (start ?? 0));
      return slice.call(this, start, end);
    };
  });
  const [worker] = page.workers().length > 0 ? page.workers() : [await page.waitForEvent('worker')];
  await worker.evaluate(cripple);
  return page;
}

function expected(directory) {
  const archive = writearchive(directory, 'ways.qvr', bytes);
  const tree = join(directory, 'expected');
  mkdirSync(tree);
  assert.equal(runnative('kolvatra', [archive], tree).status, 0);
  return { archive, tree };
}

for (const [way, cripple] of ways) {
  test(`${way}: the listing, both zips and a file alone are kolvatra's`, async (t) => {
    const directory = scratch(t);
    const { archive, tree } = expected(directory);
    const page = await crippled(t, cripple);
    assertshown(assert, await loadarchive(page, archive), nativelist(directory, 'ways.qvr'));
    for (const deflate of [false, true]) {
      await page.setChecked('#deflate', deflate);
      const zip = await download(page, () => page.click('text=Download all as zip'));
      assert.equal(zipfaults(zip.path), '');
      const unzipped = join(directory, `unzipped${deflate}`);
      mkdirSync(unzipped);
      assert.equal(unzip(zip.path, unzipped).bad, null);
      assert.equal(difftrees(tree, unzipped), '', deflate ? 'deflated' : 'stored');
    }
    const alone = await download(page, () => page.locator('#tree button.download').first().click());
    assert.deepEqual(alone.bytes(), readFileSync(join(tree, 'alone')));
    assert.ok(await page.evaluate(() => window.longestread) <= 8 * mib);
    assert.deepEqual(page.problems, []);
  });

  test(`${way}: an archive of files is kolvatra-pack's`, async (t) => {
    const directory = scratch(t);
    writeFileSync(join(directory, 'one'), variedbytes(2 * mib + 5, 4));
    writeFileSync(join(directory, 'two'), 'two');
    const page = await crippled(t, cripple);
    await page.setInputFiles('#packfiles', [join(directory, 'two'), join(directory, 'one')]);
    await page.waitForSelector('#pack:enabled');
    const made = await download(page, () => page.click('text=Download archive'));
    assert.equal(runnative('kolvatra-pack', [join(directory, 'native.qvr'), 'one', 'two'], directory).status, 0);
    assert.deepEqual(made.bytes(), readFileSync(join(directory, 'native.qvr')));
    assert.equal(await page.getAttribute('#packstatus', 'data-status'), '0');
  });
}

// The worker's own reads, noted in its scope: each File read it asks for
// (a slice's arrayBuffer(), a BYOB reader's read: 'read' at the start of
// its buffer, 'read on' into the rest of it), with its size, how many are in flight at most, and each CRC the zip takes.
const notereads = () => {
  self.notes = [];
  self.inflight = 0;
  self.mostinflight = 0;
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (start, end) {
    const piece = slice.call(this, start, end);
    piece.from = start ?? 0;
    return piece;
  };
  const count = async (read) => {
    self.mostinflight = Math.max(self.mostinflight, ++self.inflight);
    try {
      return await read;
    } finally {
      self.inflight--;
    }
  };
  const arraybuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    self.notes.push(['read', this.size]);
    return count(arraybuffer.call(this));
  };
  const byobread = ReadableStreamBYOBReader.prototype.read;
  ReadableStreamBYOBReader.prototype.read = function (view) {
    self.notes.push([view.byteOffset === 0 ? 'read' : 'read on', view.byteLength]);
    return count(byobread.call(this, view));
  };
  const crc = zipcrc;
  self.zipcrc = (value, bytes) => {
    self.notes.push(['crc', bytes.length]);
    return crc(value, bytes);
  };
};

for (const [way, cripple] of [['a BYOB reader', () => {}], ways[0]]) {
  test(`${way}: the walk keeps reads in flight; the zip reads the next piece before a CRC`, async (t) => {
    const directory = scratch(t);
    const { archive } = expected(directory);
    const page = await crippled(t, cripple);
    await loadarchive(page, archive);
    const [worker] = page.workers();
    await worker.evaluate(notereads);
    assert.equal(await worker.evaluate(async () => {
      await readsasopened();
      return self.mostinflight;
    }) > 1, true, 'the walk has more than one read in flight');

    await worker.evaluate(() => (self.notes = []));
    await download(page, () => page.click('text=Download all as zip'));
    const notes = await worker.evaluate(() => self.notes);
    // The zip's pieces: the reads of more than a MiB each (the walk's are
    // a MiB). The archive's three pieces of 8 MiB or less are all asked
    // for before the CRC of the first: those ahead are read while it is
    // taken.
    const firstcrc = notes.findIndex(([what]) => what === 'crc');
    const readsbefore = notes.slice(0, firstcrc).filter(([what, size]) => what === 'read' && size > mib);
    assert.ok(firstcrc > 0);
    assert.equal(readsbefore.length, 3, 'the pieces ahead are asked for before the first piece\'s CRC');
    assert.deepEqual(page.problems, []);
  });
}

// The page's reads that never answer, from now on.
const holdpagereads = () => {
  Blob.prototype.arrayBuffer = () => new Promise(() => {});
};

test('a read of the page that never answers fails the open with its sentence', async (t) => {
  const directory = scratch(t);
  const { archive } = expected(directory);
  const page = await crippled(t, ways[1][1]);
  await page.workers()[0].evaluate(() => (readlimit = 1500));
  await page.evaluate(holdpagereads);
  await page.setInputFiles('#archive', archive);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('no answer'));
  assert.match(await page.textContent('#status'),
               /A read of the archive gave no answer within 1\.5 seconds, so the job was stopped; it can be tried again\./);
});

test('a read of the page that never answers fails the zip with its sentence', async (t) => {
  const directory = scratch(t);
  const { archive } = expected(directory);
  const page = await crippled(t, ways[1][1]);
  await loadarchive(page, archive);
  await page.workers()[0].evaluate(() => (readlimit = 1500));
  await page.evaluate(holdpagereads);
  await page.click('text=Download all as zip');
  await page.waitForFunction(() => document.getElementById('zipstatus').textContent.includes('no answer'));
  assert.match(await page.textContent('#zipstatus'),
               /A read of the archive gave no answer within 1\.5 seconds, so the job was stopped; it can be tried again\./);
});
