// "Download all as zip" and each file's own download against what kolvatra
// extracts into an empty directory: the zip, read without a word by 7-Zip,
// unzip, bsdtar and Python, and unpacked with Python's zipfile, must be the
// same tree (diff -r), cut data filled with zeros, the names kolvatra
// refuses passed over and every other entry kept.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { deflateRawSync } from 'node:zlib';

import {
  archivebytes, difftrees, download, hundredthousand, listzip, memorypeak, open, loadarchive, runnative, scratch,
  startbrowser, unzip, variedbytes, writearchive,
} from './support.mjs';
import { zipfaults } from './ziptools.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

// kolvatra's extraction of `bytes` into a fresh directory.
function extracted(directory, name, bytes) {
  const archive = writearchive(directory, name, bytes);
  const tree = join(directory, `${name}.kolvatra`);
  mkdirSync(tree);
  const run = runnative('kolvatra', [archive], tree);
  return { tree, status: run.status, err: run.err };
}

// The page's zip of the archive at `path`, read by every tool without a
// word (ziptools.mjs), unpacked.
async function zipped(page, path, directory, deflate = false) {
  await loadarchive(page, path);
  if (deflate) await page.check('#deflate');
  const zip = await download(page, () => page.click('text=Download all as zip'));
  assert.equal(zipfaults(zip.path), '');
  const tree = join(directory, 'unzipped');
  mkdirSync(tree);
  const unpacked = unzip(zip.path, tree);
  assert.equal(unpacked.bad, null, 'a zip entry fails its CRC');
  return { tree, name: zip.name, names: unpacked.names, sizes: unpacked.sizes, path: zip.path };
}

// Each file of a deflated zip is deflated where that shrinks it and
// stored where it does not: a deflated entry is smaller than the file, and
// a stored one is a file that zlib's deflate shrinks by a few bytes at
// most (deflaters differ by a few bytes). A directory, and every entry of
// a stored zip, are stored.
function assertmethods(zip, deflate) {
  zip.names.forEach(([entry, , method], index) => {
    const [compressed, size] = zip.sizes[index];
    const file = !entry.endsWith('/');
    assert.equal(method, deflate && file ? method : 0, entry);
    if (method === 8) assert.ok(compressed < size, `${entry}: deflated into ${compressed} bytes of ${size}`);
    else assert.equal(compressed, size, entry);
    if (method === 0 && deflate && file) {
      const deflated = deflateRawSync(readFileSync(join(zip.tree, entry)), { level: 6 }).length;
      assert.ok(deflated >= size * 0.98 - 8, `${entry}: stored, and deflate takes ${size} bytes to ${deflated}`);
    }
  });
}

const many = new archivebytes().header();
for (let d = 0; d < 20; d++) {
  many.directory(`d${d}`);
  for (let f = 0; f < 100; f++) many.file(`d${d}/f${f}`, variedbytes(f * 37, d * 100 + f));
}

// Small files of a few KiB to most of a MiB, more of them than a piece of
// the reads and a Blob of the zip's own bytes hold: the stored zip holds
// those of 4 KiB or more as the reads gave them, copies the rest, and the
// one cut across two pieces.
const smalls = new archivebytes().header().directory('s');
for (let f = 0; f < 48; f++) smalls.file(`s/f${f}`, variedbytes([4095, 4096, 5000, 700000][f % 4], f)).file(`s/e${f}`, '');

// Archives that kolvatra extracts to their end.
const archives = [
  ['sample.qvr', null],
  ['varied.qvr', new archivebytes().header(3, 4).directory('top').directory('top/inner')
    .file('top/inner/big', variedbytes(3 * 1024 * 1024 + 17)).file('top/small', variedbytes(5))
    .file('empty', '').file('top/inner/bytes', Buffer.from([...Array(256).keys()])).bytes()],
  ['datacut.qvr', new archivebytes().header().directory('d').file('d/whole', 'all of it')
    .entry('d/cut', 100, 0).raw('only ten b').bytes()],
  ['declared.qvr', new archivebytes().header().entry('huge', 64 * 1024 * 1024, 0).raw(variedbytes(1000)).bytes()],
  ['replaced.qvr', new archivebytes().header().file('twice', 'first, and longer').file('twice', 'second').bytes()],
  // Each later file replaces the one before it, the third the second.
  ['thrice.qvr', new archivebytes().header().file('a', '1').file('a', '22').file('a', '333').bytes()],
  // The file replaced is not the entry just before the one that replaces it.
  ['between.qvr', new archivebytes().header().file('a', 'first a').file('b', 'b').file('a', 'second a').bytes()],
  // The data zipped after b lies more than a read ahead of b's: the read
  // starts again there.
  ['farahead.qvr', new archivebytes().header().file('b', 'b').file('a', variedbytes(20 * 1024 * 1024))
    .file('a', 'y').bytes()],
  ['kinds.qvr', new archivebytes().header().directory('x', 77).entry('skipped', 9, 2).file('x/y', 'after')
    .directory('x').bytes()],
  ['negative.qvr', new archivebytes().header().entry('minus', -5, 0).file('after', 'still here').bytes()],
  ['names.qvr', new archivebytes().header().directory('./dot').file('dot//two', '2').file('dot/./three', '3')
    .directory('spaced name/').file('spaced name/ü ß €', 'utf-8').file('<img src=x onerror=alert(1)>', 'h').bytes()],
  ['many.qvr', many.bytes()],
  ['smalls.qvr', smalls.bytes()],
];

for (const [name, built] of archives) {
  for (const deflate of [false, true]) {
    test(`${name}: the zip${deflate ? ', deflated,' : ''} holds what kolvatra extracts`, async (t) => {
      const directory = scratch(t);
      let bytes = built;
      if (!bytes) {
        const made = runnative('kolvatra-pack', ['-w', '1', '-l', '4', join(directory, 'made.qvr'), 'docs', 'hello.txt'],
                               join(import.meta.dirname, '..', '..', 'samples', 'tree'));
        assert.equal(made.status, 0, made.err);
        bytes = readFileSync(join(directory, 'made.qvr'));
      }
      const expected = extracted(directory, name, bytes);
      assert.notEqual(expected.status, 2, expected.err);
      const page = await open(t, session);
      const zip = await zipped(page, join(directory, name), directory, deflate);
      assert.equal(zip.name, name.replace('.qvr', '.zip'));
      assert.equal(difftrees(expected.tree, zip.tree), '');
      assertmethods(zip, deflate);
      assert.deepEqual(page.problems, []);
    });
  }
}

// Text that deflates, a file of two deflate pieces (16 MiB each) whose
// most deflates, and bytes that do not.
const wordy = (size, seed) => Buffer.from(Array.from({ length: Math.ceil(size / 12) }, (_, i) =>
  `w${(i * seed) % 977} `.padEnd(12, '.')).join('').slice(0, size));
const deflating = new archivebytes().header().directory('d').file('d/text', wordy(100000, 7))
  .file('d/random', variedbytes(70000, 3)).file('d/pieces', Buffer.concat([wordy(18 * 1024 * 1024, 11),
    variedbytes(5 * 1024 * 1024, 5)]))
  .file('d/empty', '');
for (let f = 0; f < 300; f++) deflating.file(`d/small${f}`, f % 2 ? wordy(f * 50, f) : variedbytes(f * 50, f));

// The deflated zip is the same, byte for byte, whatever the number of
// workers that deflate it (none: the zip's worker deflates the pieces
// itself, as where it cannot start one): its entries go in the archive's
// order, each piece deflated alone, however the workers' answers come.
test('the deflated zip is the same from run to run, with no worker, 1 or 5', async (t) => {
  const directory = scratch(t);
  const expected = extracted(directory, 'deflating.qvr', deflating.bytes());
  const page = await open(t, session);
  await loadarchive(page, join(directory, 'deflating.qvr'));
  await page.check('#deflate');
  const zips = [];
  for (const workers of [0, 1, 5]) {
    await page.evaluate((count) => (zipdeflaters = count), workers);
    const zip = await download(page, () => page.click('#zip'));
    assert.equal(zipfaults(zip.path), '');
    zips.push(zip.bytes());
  }
  assert.ok(zips[0].equals(zips[1]), 'the zips of no worker and of 1 differ');
  assert.ok(zips[1].equals(zips[2]), 'the zips of 1 worker and of 5 differ');
  const zip = await zipped(page, join(directory, 'deflating.qvr'), directory, true);
  assert.ok(readFileSync(zip.path).equals(zips[0]), 'the zip differs from run to run');
  assert.equal(difftrees(expected.tree, zip.tree), '');
  assertmethods(zip, true);
  const method = (name) => zip.names.find(([entry]) => entry === name)[2];
  assert.deepEqual(['d/text', 'd/random', 'd/pieces', 'd/empty'].map(method), [8, 0, 8, 0]);
  assert.deepEqual(page.problems, []);
});

// Deflate workers that fail the zip's worker, put in the place of the first
// `replaced` of the three the page starts: none says it started (with one
// that did, the others would just be sent nothing); one says so, then keeps
// what it is handed without an answer. Either ends them all within the
// time limit, and the rest is deflated in the zip's worker, the pieces the
// lost one held read again from the File: the zip is the one that no
// worker makes.
const lostworkers = [
  ['none of the deflate workers says it started', 'onmessage = () => {};', 3],
  ['a deflate worker never answers', "onmessage = (event) => event.ports[0].postMessage('started');", 1],
];

// A script for the page that puts the deflate worker `script` in the place
// of the first `replaced` that it starts.
const replacedeflaters = (script, replaced) => {
  const replace = (bad, count) => {
    const Started = Worker;
    let left = count;
    window.Worker = class extends Started {
      constructor(url, options) {
        if (String(url).endsWith('#deflate') && left > 0) {
          left--;
          url = `${URL.createObjectURL(new Blob([bad], { type: 'text/javascript' }))}#deflate`;
        }
        super(url, options);
      }
    };
  };
  return `(${replace})(${JSON.stringify(script)}, ${replaced});`;
};

// The zip is sound and extracts as kolvatra extracts the archive
// (`expected`), with no error in the page.
function heldasextracted(page, directory, expected, zip) {
  assert.equal(zipfaults(zip.path), '');
  const tree = join(directory, 'unzipped');
  mkdirSync(tree);
  assert.equal(unzip(zip.path, tree).bad, null);
  assert.equal(difftrees(expected.tree, tree), '');
  assert.deepEqual(page.problems, []);
}

for (const [title, script, replaced] of lostworkers) {
  test(`${title}: all are ended, and the zip is the same`, async (t) => {
    const directory = scratch(t);
    const expected = extracted(directory, 'deflating.qvr', deflating.bytes());
    const page = await open(t, session, {}, replacedeflaters(script, replaced));
    const deflaters = [];
    page.on('worker', (worker) => {
      if (worker.url().endsWith('#deflate')) deflaters.push(new Promise((resolve) => worker.on('close', resolve)));
    });
    await loadarchive(page, join(directory, 'deflating.qvr'));
    await page.check('#deflate');
    await page.evaluate(() => (zipdeflaters = 0));
    const alone = await download(page, () => page.click('#zip'));
    assert.equal(deflaters.length, 0);
    await page.evaluate(() => (zipdeflaters = 3));
    await page.pageworker.evaluate(() => (zipdeflatewait = 1000));
    const zip = await download(page, () => page.click('#zip'));
    assert.equal(deflaters.length, 3);
    await Promise.all(deflaters);
    assert.ok(zip.bytes().equals(alone.bytes()), 'the zip differs from the one no worker makes');
    heldasextracted(page, directory, expected, zip);
  });
}

// Text across many deflate pieces: a zip long enough to be met mid-deflate.
const longtext = new archivebytes().header().directory('d');
for (let f = 0; f < 6; f++) longtext.file(`d/text${f}`, wordy(10 * 1024 * 1024 + f, f + 2));
longtext.file('d/last', 'last');

// Waits until the zip running has read something.
async function deflatingnow(page) {
  await page.waitForFunction(() => document.getElementById('progress').value > 0, null, { timeout: 300000 });
}

// A deflate worker that answers with a failure (as where it cannot take
// the memory a piece needs) fails the zip with its sentence, whatever the
// other workers answer after it; the zip tried again holds every file.
test('a deflate worker that fails fails the zip with its sentence; the zip tried again holds every file', async (t) => {
  const directory = scratch(t);
  const expected = extracted(directory, 'longtext.qvr', longtext.bytes());
  const failing = "onmessage = (event) => { const [port] = event.ports; port.onmessage = ({ data }) => " +
    "port.postMessage({ id: data.id, error: 'out of memory' }); port.postMessage('started'); };";
  const page = await open(t, session, {}, replacedeflaters(failing, 1));
  await loadarchive(page, join(directory, 'longtext.qvr'));
  await page.check('#deflate');
  await page.evaluate(() => (zipdeflaters = 3));
  await page.click('#zip');
  await page.waitForSelector('#retry', { state: 'visible', timeout: 300000 });
  assert.equal(await page.textContent('#zipstatus'), 'Something went wrong in the page: a deflate worker failed: out of memory');
  await page.waitForSelector('#retry:not([disabled])');
  const zip = await download(page, () => page.click('#retry'));
  heldasextracted(page, directory, expected, zip);
});

// Deflate workers that answer late and workers that are lost: either way
// the zip is the one no worker makes.
// - A worker that is slow, not lost: each message takes it 400 ms (as on a
//   slow machine), more than the time limit for the messages it could be
//   handed at once, never for one or two. It is handed no more than it
//   deflates within the limit, and is not lost.
// - A deflate worker ended from outside the page's code while it holds
//   pieces (as a browser may end one) gives no answer: the zip's worker's
//   time limit ends them all.
const slowdeflater = () => {
  const Started = Worker;
  window.Worker = class extends Started {
    constructor(url, options) {
      if (String(url).endsWith('#deflate')) {
        const wait = 'const [port] = event.ports; const deflate = port.onmessage; port.onmessage = (message) => ' +
          '{ const end = Date.now() + 400; while (Date.now() < end); deflate(message); };';
        const script = zipdeflatesource.replace('onmessage = deflateport;',
                                                `onmessage = (event) => { deflateport(event); ${wait} };`);
        url = `${URL.createObjectURL(new Blob([script], { type: 'text/javascript' }))}#deflate`;
      }
      super(url, options);
    }
  };
};
const deflaterfates = [
  { title: 'a slow deflate worker is not lost, and the zip is the same', init: `(${slowdeflater})();`,
    workers: 1, wait: 2000, lost: undefined, during: async () => {} },
  { title: 'a deflate worker ended mid-zip: all are ended, and the zip is the same', init: null,
    workers: 3, wait: 1000, lost: true,
    during: async (page) => {
      await deflatingnow(page);
      await page.evaluate(() => deflaters[0].terminate());
    } },
];
for (const { title, init, workers, wait, lost, during } of deflaterfates) {
  test(title, async (t) => {
    const directory = scratch(t);
    const expected = extracted(directory, 'longtext.qvr', longtext.bytes());
    const page = await open(t, session, {}, init);
    await loadarchive(page, join(directory, 'longtext.qvr'));
    await page.check('#deflate');
    await page.evaluate(() => (zipdeflaters = 0));
    const alone = await download(page, () => page.click('#zip'));
    await page.evaluate((count) => (zipdeflaters = count), workers);
    await page.pageworker.evaluate((limit) => (zipdeflatewait = limit), wait);
    await page.evaluate(() => worker.addEventListener('message', (event) => {
      if (event.data.type === 'deflatelost') window.deflaterslost = true;
    }));
    const zip = await download(page, async () => {
      await page.click('#zip');
      await during(page);
    });
    assert.equal(await page.evaluate(() => window.deflaterslost), lost, 'whether the workers were lost');
    assert.ok(zip.bytes().equals(alone.bytes()), 'the zip differs from the one no worker makes');
    heldasextracted(page, directory, expected, zip);
  });
}

// Cancel while the workers deflate, then a stored zip and a deflated one:
// each holds every file, and the deflated one is the one made before.
test('Cancel mid-deflate, then a stored zip and a deflated zip hold every file', async (t) => {
  const directory = scratch(t);
  const expected = extracted(directory, 'longtext.qvr', longtext.bytes());
  const page = await open(t, session);
  await loadarchive(page, join(directory, 'longtext.qvr'));
  await page.check('#deflate');
  const before = await download(page, () => page.click('#zip'));
  await page.click('#zip');
  await deflatingnow(page);
  await page.click('#job >> text=Cancel');
  assert.equal(await page.textContent('#zipstatus'), 'Cancelled: no zip was made.');
  await page.waitForSelector('#zip:not([disabled])');
  await page.uncheck('#deflate');
  for (const [name, deflate] of [['stored', false], ['deflated', true]]) {
    if (deflate) await page.check('#deflate');
    const zip = await download(page, () => page.click('#zip'));
    assert.equal(zipfaults(zip.path), '', name);
    const tree = join(directory, name);
    mkdirSync(tree);
    assert.equal(unzip(zip.path, tree).bad, null, name);
    assert.equal(difftrees(expected.tree, tree), '', name);
    if (deflate) assert.ok(zip.bytes().equals(before.bytes()), 'the deflated zip differs after Cancel');
  }
  assert.deepEqual(page.problems, []);
});

test('names kolvatra refuses or cannot make are passed over; every other entry is in the zip', async (t) => {
  const directory = scratch(t);
  const kept = (bytes) => bytes
    .directory('a').file('a/one', '1');
  const refused = new archivebytes().header();
  kept(refused).file('/etc/absolute', 'x').file('../up', 'x').file('a/../../up', 'x').directory('../d')
    .file('trailing/', 'x').directory('').file('.', 'x').file('a', 'a directory is there')
    .file('nodir/file', 'no directory nodir').file('a/one/under', 'a file is there').file('last', 'kept');
  const clean = new archivebytes().header();
  kept(clean).file('last', 'kept');
  const expected = extracted(directory, 'clean.qvr', clean.bytes());
  assert.equal(expected.status, 0, expected.err);
  const path = writearchive(directory, 'refused.qvr', refused.bytes());
  // kolvatra itself ends its run at the first of them.
  assert.equal(runnative('kolvatra', [path], scratch(t)).status, 2);

  const page = await open(t, session);
  const zip = await zipped(page, path, directory);
  assert.equal(difftrees(expected.tree, zip.tree), '');
  const messages = await page.textContent('#messages');
  for (const name of ['/etc/absolute', '../up', 'a/../../up', '../d']) {
    assert.ok(messages.includes(`Name leaves the directory (${name})\n`), name);
  }
  const passed = await page.textContent('#passedlist');
  assert.match(passed, /file nodir\/file\s*the directory it goes in is not made before it/);
  assert.match(passed, /file a\s*an entry of the other kind has this name/);
  assert.match(passed, /file a\/one\/under\s*the directory it goes in is not made before it/);
  assert.equal(await page.textContent('#passedtitle'), 'Not extracted (10)');
});

test('a name that is no UTF-8 goes into the zip decoded, with the UTF-8 flag', async (t) => {
  const directory = scratch(t);
  const path = writearchive(directory, 'latin1.qvr', new archivebytes().header()
    .directory(Buffer.from('r\xe9pertoire', 'latin1')).file(Buffer.from('r\xe9pertoire/caf\xe9', 'latin1'), 'abc')
    .file('plain', 'p').bytes());
  const page = await open(t, session);
  const zip = await zipped(page, path, directory);
  assert.deepEqual(zip.names, [['répertoire/', true, 0], ['répertoire/café', true, 0], ['plain', false, 0]]);
});

test('each file downloads alone under its last name, cut data filled with zeros', async (t) => {
  const directory = scratch(t);
  const path = writearchive(directory, 'datacut.qvr', archives[2][1]);
  const page = await open(t, session);
  await loadarchive(page, path);
  await page.click('#tree summary');
  const whole = await download(page, () => page.click('[aria-label="Download whole"]'));
  assert.equal(whole.name, 'whole');
  assert.deepEqual(whole.bytes(), Buffer.from('all of it'));
  const cut = await download(page, () => page.click('[aria-label="Download cut"]'));
  assert.equal(cut.name, 'cut');
  assert.deepEqual(cut.bytes(), Buffer.concat([Buffer.from('only ten b'), Buffer.alloc(90)]));
  assert.match(await page.textContent('#tree'), /cut short: the last 90 bytes are zeros/);
});

test('names where the zip is opened: clashes, long names and names Windows reads otherwise are passed over', async (t) => {
  const directory = scratch(t);
  const latin1 = (text) => Buffer.from(text, 'latin1');
  const path = writearchive(directory, 'windows.qvr', new archivebytes().header()
    .file('dé', 'a file')
    .directory(latin1('d\xe9')).file(latin1('d\xe9/inside'), 'under a name passed over')
    .file(Buffer.alloc(255, 0xe9), 'a Latin-1 name of 255 bytes, 510 once decoded')
    .file('..\\..\\x', 'climbs').file('C:\\x', 'a drive').file('\\\\server\\x', 'a share').file('x:y', 'a drive')
    .file('CON', 'device').file('nul.txt', 'device').directory('sub').file('sub/com1.tar.gz', 'device')
    .file('sub/a\\LpT9', 'device').directory('aux').file('aux/under', 'under a device')
    .file('a\\b', 'kept').file('CONSOLE', 'kept').file('ab:c', 'kept').file('sub/plain', 'kept').bytes());
  const page = await open(t, session);
  const zip = await zipped(page, path, directory);
  assert.deepEqual(zip.names.map(([name]) => name), ['dé', 'sub/', 'a\\b', 'CONSOLE', 'ab:c', 'sub/plain']);
  const passed = await page.textContent('#passedlist');
  const expected = [
    ['d\xe9', 'an entry of the other kind reads the same once decoded'],
    ['d\xe9/inside', 'the directory it goes in is left out'],
    ['\xe9'.repeat(255), 'a name component is longer than 255 bytes once decoded'],
    ['..\\134..\\134x', 'where Windows opens it, this name leaves the folder'],
    ['C:\\134x', 'where Windows opens it, this name leaves the folder'],
    ['\\134\\134server\\134x', 'where Windows opens it, this name leaves the folder'],
    ['x:y', 'where Windows opens it, this name leaves the folder'],
    ['CON', 'where Windows opens it, this name holds a device name'],
    ['nul.txt', 'where Windows opens it, this name holds a device name'],
    ['sub/com1.tar.gz', 'where Windows opens it, this name holds a device name'],
    ['sub/a\\134LpT9', 'where Windows opens it, this name holds a device name'],
    ['aux', 'where Windows opens it, this name holds a device name'],
    ['aux/under', 'where Windows opens it, this name holds a device name'],
  ];
  for (const [name, reason] of expected) assert.ok(passed.includes(name + reason), `${name}: ${reason}\n${passed}`);
  assert.equal(await page.textContent('#passedtitle'), `Not extracted (${expected.length})`);
});

// The three ways the page's tree once drifted from kolvatra, and the
// extractor's fuzz corpus: the zip against kolvatra's extraction.
const zeroheader = Buffer.alloc(262);
// kolvatra's run ends at the entry of zeros, and so do the page's tree and
// zip; it ends at the 256-byte file name too, where the page goes on, as
// kolvatra-list does, with what kolvatra makes of the archive without it.
const drift = [
  ['an entry of zeros ends the walk, and the file after it is not made',
   new archivebytes().header().file('before', 'made').raw(zeroheader).file('after', 'never made').bytes(), null],
  ['a file name of all 256 bytes is left out, and the page goes on',
   new archivebytes().header().file('before', 'made').file('f'.repeat(256), 'never').file('after', 'made').bytes(),
   new archivebytes().header().file('before', 'made').file('after', 'made').bytes()],
  ['a directory name of 256 bytes is not made',
   new archivebytes().header().directory('d'.repeat(256)).file('after', 'made').bytes(), null],
];

for (const [title, bytes, asmade] of drift) {
  test(`drift: ${title}`, async (t) => {
    const directory = scratch(t);
    const expected = extracted(directory, 'expected.qvr', asmade ?? bytes);
    const page = await open(t, session);
    const zip = await zipped(page, writearchive(directory, 'drift.qvr', bytes), directory);
    assert.equal(difftrees(expected.tree, zip.tree), '');
  });
}

// A copy of the tree at `from`, each name decoded as the zip holds it: UTF-8
// where it is, else ISO-8859-1.
function decodedtree(from, to) {
  mkdirSync(to);
  for (const name of readdirSync(from, { encoding: 'buffer' })) {
    const source = Buffer.concat([Buffer.from(from + '/'), name]);
    const target = join(to, decodename(name).text);
    if (statSync(source).isDirectory()) decodedtree(source, target);
    else copyFileSync(source, target);
  }
}

function decodename(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch {
    return { text: bytes.toString('latin1') };
  }
}

// 100,051 entries. The zip writer keeps of each entry written only the
// bytes of its record in the central directory, so the renderer grows by
// a few KiB an entry at most while the zip is made, most of it garbage not
// yet collected (it grew by 7.9 KiB an entry when the zip library of an
// earlier page kept every field of every entry).
test('a zip of 100,000 entries holds every one, and the renderer grows by a few KiB an entry at most', async (t) => {
  const path = writearchive(scratch(t), 'many.qvr', hundredthousand());
  const page = await open(t, session);
  await loadarchive(page, path);
  const peak = memorypeak();
  // Clicked by its id: Playwright's text selector reads the text of the
  // whole page, which lays out every line of the listing.
  const zip = await download(page, () => page.click('#zip'));
  const perentry = (peak() * 1024) / 100051;
  assert.equal(zipfaults(zip.path), '');
  const listed = listzip(zip.path);
  assert.equal(listed.length, 100051);
  assert.deepEqual(listed.slice(0, 3), [['d0/', 0], ['d0/f0', 0], ['d0/f1', 0]]);
  assert.deepEqual(listed.slice(-2), [['wide/49998', 1], ['wide/49999', 1]]);
  t.diagnostic(`the renderer grew by ${perentry.toFixed(0)} bytes an entry while zipping 100,051 entries`);
  assert.ok(perentry < 4096, `the renderer grew by ${perentry.toFixed(0)} bytes an entry while zipping`);
  assert.deepEqual(page.problems, []);
});

test('the extractor\'s fuzz corpus: each zip holds what kolvatra extracts', async (t) => {
  const corpus = join(import.meta.dirname, '..', '..', 'fuzz', 'corpus', 'extractfuzz');
  let compared = 0;
  for (const name of readdirSync(corpus).sort()) {
    const directory = scratch(t);
    const bytes = readFileSync(join(corpus, name));
    const expected = extracted(directory, 'expected.qvr', bytes);
    // Where kolvatra's run ends at a name, the page goes on past it.
    if (expected.status === 2) continue;
    const page = await open(t, session);
    const path = writearchive(directory, `${name}.qvr`, bytes);
    await loadarchive(page, path);
    if (await page.isDisabled('#zip')) {
      assert.deepEqual(readdirSync(expected.tree), [], `${name}: kolvatra makes something, the page nothing`);
      await page.context().close();
      continue;
    }
    const zip = await zipped(page, path, directory);
    const decoded = join(directory, 'decoded');
    decodedtree(expected.tree, decoded);
    assert.equal(difftrees(decoded, zip.tree), '', name);
    await page.context().close();
    compared++;
  }
  assert.ok(compared >= 5, `only ${compared} of the corpus compared`);
});
