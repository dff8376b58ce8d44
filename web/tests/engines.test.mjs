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

async function zipmatches(page, directory, tree, name, deflate) {
  await page.evaluate(`document.getElementById('deflate').checked = ${deflate}`);
  const path = join(directory, `${name}.zip`);
  await saved(page, () => click(page, '#zip'), path);
  assert.equal(zipfaults(path), '');
  const unzipped = join(directory, name);
  mkdirSync(unzipped);
  assert.equal(unzip(path, unzipped).bad, null);
  assert.equal(difftrees(tree, unzipped), '', name);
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
