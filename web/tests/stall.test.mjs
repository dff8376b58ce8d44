// No job hangs and none loses what it had: a forced collection while the
// zip's reads are pending does not stop it (every pending read has a named
// owner); a read that never answers fails the job within the time limit,
// with a sentence that says so; and after that failure, or a Cancel, the
// new worker is given the archive again, so that the next zip holds every
// file of the tree. The archive's reads are made to stall by a stand-in
// File put in the worker's place for the open archive. Cancel ends the
// deflated zip's workers with the job.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  archivebytes, difftrees, download, open, loadarchive, runnative, scratch, startbrowser, unzip, variedbytes,
  writearchive,
} from './support.mjs';
import { zipfaults } from './ziptools.mjs';

let session;
before(async () => {
  session = await startbrowser(['--js-flags=--expose-gc']);
});
after(() => session.stop());

// Several pieces of the forward reader, and small files after them.
const bytes = new archivebytes().header().directory('d').file('d/large', variedbytes(40 * 1024 * 1024 + 5, 7))
  .file('d/small', 'small').file('last', variedbytes(3 * 1024 * 1024, 9)).bytes();

function expectedtree(directory) {
  const archive = writearchive(directory, 'stall.qvr', bytes);
  const tree = join(directory, 'expected');
  mkdirSync(tree);
  assert.equal(runnative('kolvatra', [archive], tree).status, 0);
  return { archive, tree };
}

async function zipmatches(page, directory, expected, name) {
  const zip = await download(page, () => page.click('text=Download all as zip'));
  assert.equal(zipfaults(zip.path), '');
  const tree = join(directory, name);
  mkdirSync(tree);
  assert.equal(unzip(zip.path, tree).bad, null);
  assert.equal(difftrees(expected, tree), '');
}

// Puts a File whose reads never answer in the place of the worker's open
// archive, with a read limit of `limit` milliseconds.
async function stallreads(page, limit) {
  const [worker] = page.workers();
  await worker.evaluate((milliseconds) => {
    readlimit = milliseconds;
    const real = archive;
    archive = {
      name: real.name,
      size: real.size,
      slice: () => ({
        stream: () => new ReadableStream({ type: 'bytes', pull: () => new Promise(() => {}) }),
        arrayBuffer: () => new Promise(() => {}),
      }),
    };
  }, limit);
}

test('collections forced while the zip\'s reads are pending do not stop it', async (t) => {
  const directory = scratch(t);
  const expected = expectedtree(directory);
  const page = await open(t, session);
  await loadarchive(page, expected.archive);
  const [worker] = page.workers();
  await worker.evaluate(() => {
    self.collections = 0;
    setInterval(() => {
      gc();
      self.collections++;
    }, 1);
  });
  await zipmatches(page, directory, expected.tree, 'zipped');
  assert.ok(await worker.evaluate(() => self.collections) > 0);
  assert.deepEqual(page.problems, []);
});

test('a read that never answers fails the zip with its sentence; the next zip holds every file', async (t) => {
  const directory = scratch(t);
  const expected = expectedtree(directory);
  const page = await open(t, session);
  await loadarchive(page, expected.archive);
  await stallreads(page, 2000);
  await page.click('text=Download all as zip');
  await page.waitForFunction(() => document.getElementById('zipstatus').textContent.includes('no answer'));
  assert.match(await page.textContent('#zipstatus'),
               /A read of the archive gave no answer within 2 seconds, so the job was stopped; it can be tried again\./);
  await zipmatches(page, directory, expected.tree, 'again');
});

test('after Cancel, the next zip holds every file of the tree', async (t) => {
  const directory = scratch(t);
  const expected = expectedtree(directory);
  const page = await open(t, session);
  await loadarchive(page, expected.archive);
  // The job is held open by reads that wait, so that Cancel meets it running.
  await stallreads(page, 600000);
  await page.click('text=Download all as zip');
  await page.waitForSelector('#job', { state: 'visible' });
  await page.click('#job >> text=Cancel');
  assert.equal(await page.textContent('#zipstatus'), 'Cancelled: no zip was made.');
  await zipmatches(page, directory, expected.tree, 'aftercancel');
});

test('Cancel ends the deflated zip\'s workers too; the next zip holds every file', async (t) => {
  const directory = scratch(t);
  const expected = expectedtree(directory);
  const page = await open(t, session);
  const deflaters = [];
  page.on('worker', (worker) => {
    if (worker.url().endsWith('#deflate')) deflaters.push(new Promise((resolve) => worker.on('close', resolve)));
  });
  await loadarchive(page, expected.archive);
  await page.check('#deflate');
  await stallreads(page, 600000);
  await page.click('text=Download all as zip');
  await page.waitForSelector('#job', { state: 'visible' });
  while (deflaters.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  await page.click('#job >> text=Cancel');
  assert.equal(await page.textContent('#zipstatus'), 'Cancelled: no zip was made.');
  await Promise.all(deflaters);
  await zipmatches(page, directory, expected.tree, 'aftercancel');
});
