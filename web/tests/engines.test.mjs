// The page's main journeys, one body for every engine (engines.mjs,
// KOLVATRA_ENGINE), from file:// or from a server on 127.0.0.1
// (KOLVATRA_ORIGIN): the listing as kolvatra-list gives it, both zips as
// kolvatra extracts the archive, read by 7-Zip and Python's zipfile among
// others, a file alone, the deflated zip's workers, an archive of files as
// kolvatra-pack makes it, Cancel and a whole zip after it, and 100,000
// entries.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { deflateRawSync } from 'node:zlib';

import { attribute, click, openpage, saved, startengine, text, waitfor } from './engines.mjs';
import {
  archivebytes, assertshown, difftrees, hundredthousand, listzip, nativelist, origin, pagefile, runnative, scratch,
  serve, unzip, variedbytes, writearchive,
} from './support.mjs';
import { zipfaults } from './ziptools.mjs';

let session;
let served = null;
let url;
before(async () => {
  session = await startengine();
  served = origin === 'http' ? await serve() : null;
  url = served ? `${served.url}/kolvatra.html` : `file://${pagefile}`;
});
after(async () => {
  await session.stop();
  if (served) await new Promise((resolve) => served.server.close(resolve));
});

const mib = 1024 * 1024;

// Directories, an empty file, 3 MiB of data past the page's small files, a
// Latin-1 name, a file alone at the top.
const journey = new archivebytes().header(1, 2).directory('docs').file('alone', variedbytes(70000, 1))
  .file('docs/empty', '').file('docs/large', variedbytes(3 * mib + 7, 2))
  .file(Buffer.from('docs/caf\xe9', 'latin1'), 'latin1').directory('docs/inner').file('docs/inner/note', 'note').bytes();

async function loaded(page, path) {
  await page.setfiles('#archive', [path]);
  await waitfor(page, `document.querySelector('#status[data-status]') !== null && document.getElementById('job').hidden`);
  return {
    listing: await text(page, '#listing'),
    messages: await text(page, '#messages'),
    status: Number(await attribute(page, '#status', 'data-status')),
  };
}

function extracted(directory, name, bytes) {
  const archive = writearchive(directory, name, bytes);
  const tree = join(directory, `${name}.kolvatra`);
  mkdirSync(tree);
  assert.equal(runnative('kolvatra', [archive], tree).status, 0);
  return { archive, tree };
}

// The zip, made with `during` run once it has started.
async function zipmatches(page, directory, tree, name, deflate, during = async () => {}) {
  await page.evaluate(`document.getElementById('deflate').checked = ${deflate}`);
  const path = join(directory, `${name}.zip`);
  await saved(page, async () => {
    await click(page, '#zip');
    await during();
  }, path);
  assert.equal(zipfaults(path), '');
  const unzipped = join(directory, name);
  mkdirSync(unzipped);
  const unpacked = unzip(path, unzipped);
  assert.equal(unpacked.bad, null);
  assert.equal(difftrees(tree, unzipped), '', name);
  return unpacked;
}

test('the listing, both zips and a file alone are kolvatra\'s', async (t) => {
  const directory = scratch(t);
  const { archive, tree } = extracted(directory, 'journey.qvr', journey);
  // The zip holds the Latin-1 name decoded, in UTF-8.
  renameSync(Buffer.concat([Buffer.from(join(tree, 'docs', 'caf')), Buffer.from([0xe9])]), join(tree, 'docs', 'café'));
  const page = await openpage(session, url);
  assertshown(assert, await loaded(page, archive), nativelist(directory, 'journey.qvr'));
  await zipmatches(page, directory, tree, 'stored', false);
  await zipmatches(page, directory, tree, 'deflated', true);
  const alone = join(directory, 'alone.saved');
  assert.equal(await saved(page, () => click(page, '#tree button.download'), alone), 'alone');
  assert.deepEqual(readFileSync(alone), readFileSync(join(tree, 'alone')));
});

// The deflated zip is deflated in workers that the page starts, in every
// engine (a worker's own cannot start in WebKit from file://, and in
// firefox-esr the zip's worker at times stopped for good once it had
// started a dozen): the page starts them, and the zip's worker, which says
// so when one does not start or answer in time, loses none.
test('the deflated zip is deflated in workers that the page starts', async (t) => {
  const directory = scratch(t);
  const { archive, tree } = extracted(directory, 'workers.qvr', new archivebytes().header().directory('d')
    .file('d/large', variedbytes(6 * mib + 3, 3)).file('d/small', 'small').bytes());
  const page = await openpage(session, url);
  await loaded(page, archive);
  await page.evaluate(`(() => {
    window.deflatersstarted = 0;
    window.deflaterslost = false;
    const Started = Worker;
    window.Worker = class extends Started {
      constructor(url, options) {
        super(url, options);
        if (String(url).endsWith('#deflate')) window.deflatersstarted++;
      }
    };
    worker.addEventListener('message', (event) => {
      if (event.data.type === 'deflatelost') window.deflaterslost = true;
    });
  })()`);
  await zipmatches(page, directory, tree, 'deflated', true);
  assert.ok(await page.evaluate('window.deflatersstarted') > 0, 'the page started no deflate worker');
  assert.equal(await page.evaluate('window.deflaterslost'), false, 'the zip\'s worker lost its deflate workers');
});

// Text that deflate shrinks.
const wordy = (size, seed) => Buffer.from(Array.from({ length: Math.ceil(size / 12) }, (_, i) =>
  `w${(i * seed) % 977} `.padEnd(12, '.')).join('').slice(0, size));

// The deflated zip's edges, each archive's zip made twice: files of no
// byte, of a deflate piece (4 MiB) and a byte either side, of two pieces
// and a byte, text that deflates and bytes that do not across pieces,
// many tiny files, a name given twice, a tree of directories alone, and
// data cut short (zeros past the bytes held) before, at and across a
// piece's end; then once more with no deflate worker.
const deflateedges = [
  ['sizes', new archivebytes().header().directory('d').file('d/empty', '')
    .file('d/under', wordy(4 * mib - 1, 3)).file('d/piece', wordy(4 * mib, 5)).file('d/over', wordy(4 * mib + 1, 7))
    .file('d/twoandone', wordy(8 * mib + 1, 11)).file('d/random', variedbytes(4 * mib, 13))
    .file('d/randomover', variedbytes(8 * mib + 1, 17)).file('d/empty2', '')
    .file('dup', wordy(4 * mib + 1, 19)).file('dup', 'the second, shorter').bytes()],
  ['tiny', (() => {
    const tiny = new archivebytes().header().directory('t');
    for (let f = 0; f < 3000; f++) tiny.file(`t/${f}`, f % 3 ? wordy(f % 40, f) : '');
    return tiny.bytes();
  })()],
  ['directories', new archivebytes().header().directory('a').directory('a/b').directory('c').bytes()],
  ['cutinside', new archivebytes().header().file('whole', wordy(5000, 23)).entry('cut', 4 * mib + 10, 0)
    .raw(wordy(100, 29)).bytes()],
  ['cutatpiece', new archivebytes().header().entry('cut', 8 * mib + 1, 0).raw(wordy(4 * mib, 31)).bytes()],
  ['cutacross', new archivebytes().header().entry('cut', 4 * mib + 10, 0).raw(wordy(4 * mib - 5, 37)).bytes()],
];

for (const [name, bytes] of deflateedges) {
  test(`the deflated zip of ${name} is kolvatra's, and the same twice`, async (t) => {
    const directory = scratch(t);
    const archive = writearchive(directory, `${name}.qvr`, bytes);
    const tree = join(directory, `${name}.kolvatra`);
    mkdirSync(tree);
    const run = runnative('kolvatra', [archive], tree);
    assert.notEqual(run.status, 2, run.err);
    const page = await openpage(session, url);
    await loaded(page, archive);
    const first = await zipmatches(page, directory, tree, 'first', true);
    await zipmatches(page, directory, tree, 'second', true);
    assert.ok(readFileSync(join(directory, 'first.zip')).equals(readFileSync(join(directory, 'second.zip'))),
              'the same File zipped twice gives two zips');
    // With no worker, the zip's worker deflates the pieces itself, as where
    // it lost them, to the same bytes.
    await page.evaluate('zipdeflaters = 0');
    await zipmatches(page, directory, tree, 'alone', true);
    assert.ok(readFileSync(join(directory, 'first.zip')).equals(readFileSync(join(directory, 'alone.zip'))),
              'the zip no worker makes differs');
    // A file is deflated where that shrinks it, and stored where it does
    // not, which zlib's deflate shrinks by a few bytes at most (deflaters
    // differ by a few bytes).
    first.names.forEach(([entry, , method], index) => {
      const [compressed, size] = first.sizes[index];
      if (entry.endsWith('/')) return;
      if (method === 8) {
        assert.ok(compressed < size, `${entry}: deflated into ${compressed} bytes of ${size}`);
        return;
      }
      assert.equal(method, 0, entry);
      assert.equal(compressed, size, entry);
      const deflated = deflateRawSync(readFileSync(join(directory, 'first', entry))).length;
      assert.ok(deflated >= size * 0.98 - 8, `${entry}: stored, and deflate takes ${size} bytes to ${deflated}`);
    });
  });
}

// A deflate worker ended mid-zip gives no answer: the zip's worker (started
// afresh with a limit of a second) ends them all and deflates the rest
// itself, the pieces the ended one held read again from the File, in the
// way it reads the File (the page reads them in WebKit from file://): the
// zip is the one no worker makes.
test('a deflate worker ended mid-zip: the zip is the one no worker makes', async (t) => {
  const directory = scratch(t);
  const text = new archivebytes().header();
  for (let f = 0; f < 6; f++) text.file(`text${f}`, wordy(10 * mib + f, f + 2));
  const { archive, tree } = extracted(directory, 'text.qvr', text.bytes());
  const page = await openpage(session, url);
  await page.evaluate(`(() => {
    const Started = Worker;
    window.Worker = class extends Started {
      constructor(url, options) {
        if (!String(url).endsWith('#deflate'))
          url = URL.createObjectURL(new Blob([workersource, '\\nzipdeflatewait = 1000;'], { type: 'text/javascript' }));
        super(url, options);
      }
    };
    restartworker();
    window.deflaterslost = false;
    worker.addEventListener('message', (event) => {
      if (event.data.type === 'deflatelost') window.deflaterslost = true;
    });
  })()`);
  await loaded(page, archive);
  await page.evaluate('zipdeflaters = 0');
  const alone = await zipmatches(page, directory, tree, 'alone', true);
  assert.equal(alone.bad, null);
  await page.evaluate('zipdeflaters = 3');
  await zipmatches(page, directory, tree, 'ended', true, async () => {
    await waitfor(page, `document.getElementById('progress').value > 0`);
    await page.evaluate('deflaters[0].terminate()');
  });
  assert.equal(await page.evaluate('window.deflaterslost'), true, 'the zip\'s worker did not lose its workers');
  assert.ok(readFileSync(join(directory, 'alone.zip')).equals(readFileSync(join(directory, 'ended.zip'))),
            'the zip differs from the one no worker makes');
});

test('an archive of files is kolvatra-pack\'s', async (t) => {
  const directory = scratch(t);
  writeFileSync(join(directory, 'one'), variedbytes(2 * mib + 5, 4));
  writeFileSync(join(directory, 'two'), 'two');
  const page = await openpage(session, url);
  await page.setfiles('#packfiles', [join(directory, 'two'), join(directory, 'one')]);
  await waitfor(page, `!document.getElementById('pack').disabled`);
  const made = join(directory, 'made.qvr');
  assert.equal(await saved(page, () => click(page, '#pack'), made), 'archive.qvr');
  assert.equal(runnative('kolvatra-pack', [join(directory, 'native.qvr'), 'one', 'two'], directory).status, 0);
  assert.deepEqual(readFileSync(made), readFileSync(join(directory, 'native.qvr')));
});

test('after Cancel, the next zip holds every file', async (t) => {
  const directory = scratch(t);
  const { archive, tree } = extracted(directory, 'long.qvr', new archivebytes().header()
    .file('first', variedbytes(96 * mib, 5)).file('second', variedbytes(mib, 6)).bytes());
  const page = await openpage(session, url);
  await loaded(page, archive);
  await page.evaluate(`document.getElementById('deflate').checked = true`);
  await click(page, '#zip');
  await waitfor(page, `!document.getElementById('job').hidden`);
  await click(page, '#cancel');
  assert.equal(await text(page, '#zipstatus'), 'Cancelled: no zip was made.');
  await waitfor(page, `!document.getElementById('zip').disabled`);
  await zipmatches(page, directory, tree, 'aftercancel', false);
});

test('100,000 entries list and zip as kolvatra gives them', async (t) => {
  const directory = scratch(t);
  const archive = writearchive(directory, 'many.qvr', hundredthousand());
  const page = await openpage(session, url);
  const shown = await loaded(page, archive);
  const native = nativelist(directory, 'many.qvr');
  assert.equal(shown.status, native.status);
  assert.equal(shown.messages, native.messages);
  const zip = join(directory, 'many.zip');
  await saved(page, () => click(page, '#zip'), zip);
  assert.equal(zipfaults(zip), '');
  const listed = listzip(zip);
  assert.equal(listed.length, 100051);
  assert.deepEqual(listed.slice(-2), [['wide/49998', 1], ['wide/49999', 1]]);
});
