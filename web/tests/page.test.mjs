// The page as a whole: it sends nothing anywhere, a 1 GiB archive lists and
// zips without the page's memory growing with it, a 1 GiB file of random
// bytes lists as kolvatra-list lists it, long jobs can be cancelled, every
// control has its label, keyboard use alone works, light and dark follow
// the system.
import assert from 'node:assert/strict';
import { randomFillSync } from 'node:crypto';
import {
  appendFileSync, closeSync, mkdtempSync, openSync, rmSync, truncateSync, utimesSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  archivebytes, assertshown, download, holdreads, listzip, memorypeak, nativelist, open, loadarchive, readsheld,
  scratch, startbrowser, timekept, unzip, variedbytes, writearchive,
} from './support.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

const mib = 1024 * 1024;

// Writes `pieces` MiB from `fill` to the file at `path`, one MiB at a time.
function writemib(path, pieces, fill, start = Buffer.alloc(0)) {
  const fd = openSync(path, 'w');
  writeSync(fd, start);
  const block = Buffer.alloc(mib);
  for (let i = 0; i < pieces; i++) writeSync(fd, fill(block, i));
  closeSync(fd);
  return path;
}

// 1 GiB: four entries of 256 MiB of random bytes.
function largearchive(directory) {
  const path = join(directory, 'large.qvr');
  const fd = openSync(path, 'w');
  writeSync(fd, new archivebytes().header().bytes());
  const block = Buffer.alloc(mib);
  for (let entry = 0; entry < 4; entry++) {
    writeSync(fd, new archivebytes().entry(`large${entry}`, 256 * mib, 0).bytes());
    for (let i = 0; i < 256; i++) writeSync(fd, randomFillSync(block));
  }
  closeSync(fd);
  return path;
}

let largedirectory = null;
let large = null;
before(() => {
  largedirectory = mkdtempSync(join(tmpdir(), 'kolvatra-web-'));
  large = largearchive(largedirectory);
});
after(() => rmSync(largedirectory, { recursive: true, force: true }));

test('the page sends nothing anywhere: one request for the page, no breach of its policy', async (t) => {
  const directory = scratch(t);
  const page = await open(t, session);
  const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
  for (const directive of ["default-src 'none'", "connect-src 'none'", 'worker-src blob:', "base-uri 'none'",
                           "form-action 'none'"]) {
    assert.ok(policy.split('; ').includes(directive), directive);
  }
  assert.match(policy, /script-src 'sha256-[A-Za-z0-9+/=]+' 'wasm-unsafe-eval'(;|$)/);
  assert.match(policy, /style-src 'sha256-[A-Za-z0-9+/=]+'(;|$)/);

  // A whole session: open, zip, a file of its own, an archive made.
  const archive = writearchive(directory, 'use.qvr', new archivebytes().header().directory('d').file('d/f', 'data')
    .bytes());
  await loadarchive(page, archive);
  await download(page, () => page.click('text=Download all as zip'));
  await page.click('#tree summary');
  await download(page, () => page.click('[aria-label="Download f"]'));
  await page.setInputFiles('#packfiles', archive);
  await download(page, () => page.click('text=Download archive'));

  // Whatever a script of the page tried, in the page or in its worker, the
  // policy would stop it.
  const target = session.served ? session.served.url + '/leak' : 'http://127.0.0.1:9/leak';
  const attempt = async (url) => {
    try {
      await fetch(url);
      return 'sent';
    } catch {
      return 'refused';
    }
  };
  assert.equal(await page.evaluate(attempt, target), 'refused');
  const [worker] = page.workers();
  assert.equal(await worker.evaluate(attempt, target), 'refused');

  const requests = page.requests.filter((url) => !url.startsWith('blob:'));
  assert.deepEqual(requests, [session.url]);
  if (session.served) assert.deepEqual(session.served.requests, ['/kolvatra.html']);
  // Only the two attempts above were stopped by the policy.
  assert.deepEqual(await page.evaluate(() => window.breaches), ['connect-src']);
  assert.deepEqual(page.problems.filter((problem) => !problem.includes('Content Security Policy')), []);
});

test('a 1 GiB archive of large entries lists and zips without the page\'s memory growing with it', async (t) => {
  const page = await open(t, session);
  const peak = memorypeak();
  const shown = await loadarchive(page, large);
  assert.equal(shown.status, 0);
  assert.match(shown.listing, /^FILE:  268435456 large3$/m);
  const listed = peak();
  assert.ok(listed < 64 * 1024, `the page grew by ${listed} KiB while listing 1 GiB`);

  const zip = await download(page, () => page.click('text=Download all as zip'));
  // A copy of the data would be 1 GiB. The browser's own buffers for the
  // reads of the File come to between 110 and 200 MiB here, with the
  // collector's timing: the bound is a quarter of the data.
  const zipped = peak();
  assert.ok(zipped < 256 * 1024, `the page grew by ${zipped} KiB while zipping 1 GiB`);
  assert.deepEqual(listzip(zip.path), [0, 1, 2, 3].map((entry) => [`large${entry}`, 256 * mib]));
});

test('a 1 GiB file of random bytes lists as kolvatra-list lists it', async (t) => {
  const directory = scratch(t);
  writemib(join(directory, 'random.qvr'), 1024, (block) => randomFillSync(block));
  const page = await open(t, session);
  const peak = memorypeak();
  const shown = await loadarchive(page, join(directory, 'random.qvr'));
  assertshown(assert, shown, nativelist(directory, 'random.qvr'));
  const grown = peak();
  assert.ok(grown < 256 * 1024, `the page grew by ${grown} KiB`);
});

// An archive of a few entries, for the jobs held open below.
function heldarchive(directory, name) {
  return writearchive(directory, name, new archivebytes().header().directory('d').file('d/f', 'data')
    .file('g', variedbytes(70000)).bytes());
}

const heldnames = [['d/', false, 0], ['d/f', false, 0], ['g', false, 0]];

test('a long job can be cancelled, and the page goes on working', async (t) => {
  const directory = scratch(t);
  const page = await open(t, session);
  await loadarchive(page, heldarchive(directory, 'held.qvr'));
  // The zip's reads wait for good: the job stays open until Cancel.
  await holdreads(page);
  await page.click('text=Download all as zip');
  await readsheld(page);
  assert.ok(await page.isVisible('#job'));
  assert.equal(await page.textContent('#jobtitle'), 'Making the zip');
  assert.ok(await page.isVisible('#progress'));
  await page.click('#job >> text=Cancel');
  assert.equal(await page.textContent('#zipstatus'), 'Cancelled: no zip was made.');
  // The worker started afresh is sent the archive again; then the zip
  // holds all that the tree shows.
  await page.waitForSelector('#zip:enabled');
  assert.ok(await page.isHidden('#job'));
  const zip = await download(page, () => page.click('text=Download all as zip'));
  assert.deepEqual(unzip(zip.path, scratch(t)).names, heldnames);

  // Reading an archive, held the same way.
  await holdreads(page);
  await page.setInputFiles('#archive', heldarchive(directory, 'second.qvr'));
  await page.waitForSelector('#job:visible');
  await page.click('#job >> text=Cancel');
  assert.equal(await page.textContent('#status'), 'Cancelled: the archive was not read to its end.');
  assert.equal(await page.getAttribute('#status', 'data-status'), null);
  assert.ok(await page.isHidden('#job'));
  assert.ok(await page.isDisabled('#zip'));
  assert.equal(await page.locator('#tree li').count(), 0);

  const small = writearchive(directory, 'small.qvr', new archivebytes().header().file('after', 'cancel').bytes());
  const shown = await loadarchive(page, small);
  assert.deepEqual(shown, nativelist(directory, 'small.qvr'));
  const after = await download(page, () => page.click('text=Download all as zip'));
  assert.deepEqual(unzip(after.path, scratch(t)).names, [['after', false, 0]]);
  assert.deepEqual(page.problems, []);
});

// Holds the page's next 'open' message on its way to the worker, until
// the function returned is called.
async function holdopen(page) {
  await page.evaluate(() => {
    const post = Worker.prototype.postMessage;
    window.heldopen = null;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message.type !== 'open') return post.call(this, message, ...rest);
      Worker.prototype.postMessage = post;
      window.heldopen = () => post.call(this, message, ...rest);
    };
  });
  return () => page.evaluate(() => window.heldopen());
}

test('a job that fails says so; nothing is made until the archive is open again; it can be tried again',
     async (t) => {
  const page = await open(t, session);
  await loadarchive(page, heldarchive(scratch(t), 'failing.qvr'));
  await page.click('#tree summary');
  await holdreads(page);
  await page.click('text=Download all as zip');
  await readsheld(page);
  const release = await holdopen(page);
  // The worker gives up on a read that does not answer, as its own limit
  // would have it.
  const sentence = 'The archive did not answer a read; try again.';
  await page.pageworker.evaluate((message) => postMessage({ type: 'failed', job: 'zip', message }), sentence);
  await page.waitForFunction(() => window.heldopen !== null);
  assert.equal(await page.textContent('#zipstatus'), `Something went wrong in the page: ${sentence}`);
  assert.ok(await page.isVisible('button:has-text("Try again")'));
  // The new worker has not been sent the archive yet: nothing that needs
  // it can be started.
  assert.equal(await page.textContent('#jobtitle'), 'Opening the archive again');
  assert.ok(await page.isVisible('#job'));
  for (const control of ['#zip', 'button:has-text("Try again")', '[aria-label="Download f"]']) {
    assert.ok(await page.isDisabled(control), control);
  }
  await release();
  await page.waitForSelector('#job', { state: 'hidden' });
  assert.ok(await page.isEnabled('[aria-label="Download f"]'));
  assert.ok(await page.isEnabled('#zip'));
  const zip = await download(page, () => page.click('button:has-text("Try again")'));
  assert.deepEqual(unzip(zip.path, scratch(t)).names, heldnames);
  assert.ok(await page.isHidden('button:has-text("Try again")'));
  assert.match(await page.textContent('#zipstatus'), /^The zip is made: failing\.zip/);
  assert.deepEqual(page.problems, []);
});

// Another archive of 70,796 bytes, the size of heldarchive's: one file.
const samesize = () => new archivebytes().header().file('x', variedbytes(70796 - 6 - 262, 7)).bytes();

// The archive changed after it was opened: on the disk, where the File the
// page holds can no longer be read, so that the zip fails and the archive
// sent again to a new worker lists with another status; on the disk with
// its size and time kept, where the File reads what is there now; or a
// File that reads as another archive, with the same status, sent again
// after a cancelled zip. Either way the page says so, and neither the zip,
// the folder nor a file is made of what it now reads.
const changes = [
  ['touched on the disk', (path) => utimesSync(path, new Date(), new Date(Date.now() + 60000))],
  ['with a byte appended on the disk', (path) => appendFileSync(path, 'x')],
  ['deleted from the disk', (path) => rmSync(path)],
  ['replaced on the disk by another of its size and time',
   (path) => timekept(path, () => writeFileSync(path, samesize()))],
  ['cut short and grown back on the disk with its time kept', (path) => timekept(path, () => {
    truncateSync(path, 100);
    truncateSync(path, 70796);
  })],
  ['read as another archive', null],
];

for (const [title, change] of changes) {
  test(`an archive ${title} after it was opened is not made into a zip or a folder`, async (t) => {
    const path = heldarchive(scratch(t), 'changed.qvr');
    const page = await open(t, session);
    const saved = [];
    page.on('download', (made) => saved.push(made.suggestedFilename()));
    await loadarchive(page, path);
    await page.click('#tree summary');
    if (change) {
      change(path);
      await page.click('#zip');
    } else {
      const other = new archivebytes().header().file('g', 'one file, listed clean').bytes().toString('base64');
      await page.evaluate((bytes) => {
        archive = new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], archive.name);
      }, other);
      await holdreads(page);
      await page.click('#zip');
      await readsheld(page);
      await page.click('#job >> text=Cancel');
    }
    const sentence = 'The archive no longer reads as it did when it was opened (it changed on the disk, or is ' +
      'gone), so nothing more is made from it: open it again.';
    await page.waitForFunction((expected) => document.querySelector('#zipstatus').textContent === expected, sentence,
                               { timeout: 60000 });
    assert.ok(await page.isHidden('#job'));
    assert.ok(await page.isHidden('button:has-text("Try again")'));
    for (const control of ['#zip', '#extract', '[aria-label="Download f"]', '[aria-label="Download g"]']) {
      assert.ok(await page.isDisabled(control), control);
    }
    assert.equal(await page.textContent('#summary'),
                 '2 files and 1 directory, 68.4 KiB in all, as kolvatra would extract them.');
    assert.deepEqual(saved, []);
  });
}

// The zip walks the archive no more at its end: it checks each file's
// header as it reads the file. An archive with a header that lies across
// two of the zip's pieces (the forward reader's, from the first header
// on), an empty file after it and a file after that, changed on the disk
// with its size and time kept, in one header each: every change the walk
// would have told (another tree) fails both zips with the walk's sentence;
// bytes after a name's NUL, which no walk reads, make the same zip.
const headerchanges = [
  ['the first header, renamed', (at) => at.first, 'z', true],
  ['a header across two pieces, renamed', (at) => at.across, 'c', true],
  ['a header across two pieces, its size made another', (at) => at.across + 256 + 3, 0x33, true],
  ['an empty file\'s header, made a directory', (at) => at.empty + 261, 1, true],
  ['bytes after a name\'s NUL', (at) => at.across + 200, 'x', false],
];

for (const deflate of [false, true]) {
  for (const [title, where, value, fails] of headerchanges) {
    test(`${deflate ? 'deflated' : 'stored'} zip of an archive whose header changed: ${title}`, async (t) => {
      const page = await open(t, session);
      const [worker] = page.workers().length ? page.workers() : [await page.waitForEvent('worker')];
      const piece = await worker.evaluate(() => forwardpiece);
      // The pieces start at the first header, at 6; the second header
      // starts 100 bytes before the first piece ends.
      const first = 6;
      const across = first + piece - 100;
      const bytes = new archivebytes().header().file('a', variedbytes(across - first - 262, 3)).file('b', 'b\'s data')
        .file('e', '').file('f', variedbytes(5000, 4)).bytes();
      const empty = across + 262 + 8;
      assert.equal(bytes.readInt16BE(empty + 260), 0);
      const path = writearchive(scratch(t), 'headers.qvr', bytes);
      const saved = [];
      page.on('download', (made) => saved.push(made.suggestedFilename()));
      await loadarchive(page, path);
      if (deflate) await page.check('#deflate');
      const changed = Buffer.from(bytes);
      const at = where({ first, across, empty });
      if (typeof value === 'string') changed.write(value, at);
      else changed[at] = value;
      timekept(path, () => writeFileSync(path, changed));
      await page.click('#zip');
      const made = /^The zip is made: headers\.zip/;
      const sentence = 'The archive no longer reads as it did when it was opened (it changed on the disk, or is ' +
        'gone), so nothing more is made from it: open it again.';
      await page.waitForFunction(([expected, pattern]) => {
        const status = document.querySelector('#zipstatus').textContent;
        return status === expected || new RegExp(pattern).test(status);
      }, [sentence, made.source], { timeout: 60000 });
      if (fails) {
        assert.equal(await page.textContent('#zipstatus'), sentence);
        assert.deepEqual(saved, []);
      } else {
        assert.match(await page.textContent('#zipstatus'), made);
      }
    });
  }
}

// A file's own download reads the archive as it is now: one replaced on
// the disk, its size and time kept, gives no file, whose bytes would be the
// other archive's.
test('a file of an archive replaced on the disk by another of its size and time is not downloaded', async (t) => {
  const path = heldarchive(scratch(t), 'replaced.qvr');
  const page = await open(t, session);
  const saved = [];
  page.on('download', (made) => saved.push(made.suggestedFilename()));
  await loadarchive(page, path);
  timekept(path, () => writeFileSync(path, samesize()));
  await page.click('[aria-label="Download g"]');
  const sentence = 'The archive no longer reads as it did when it was opened (it changed on the disk, or is ' +
    'gone), so nothing more is made from it: open it again.';
  await page.waitForFunction((expected) => document.querySelector('#zipstatus').textContent === expected, sentence,
                             { timeout: 60000 });
  assert.ok(await page.isDisabled('[aria-label="Download g"]'));
  assert.deepEqual(saved, []);
});

// A page whose folder picker hands over a stand-in folder and notes how it
// was asked, and whose worker answers 'extract' only when told to, with
// `answer` ({status, sentence, messages}). The worker's own extraction is
// tested against kolvatra's in the zip's and the folder's tests.
async function stubbedextract(t) {
  const page = await open(t, session, {}, () => {
    window.showDirectoryPicker = async (options) => {
      window.pickeroptions = options;
      if (window.pickerclosed) throw new DOMException('The user aborted a request.', 'AbortError');
      return { name: 'chosen' };
    };
  });
  const stub = () => page.pageworker.evaluate(() => {
    const job = self.onmessage;
    self.onmessage = (event) => {
      if (event.data.type !== 'extract') return job(event);
      self.extractinto = event.data.directory.name;
      postMessage({ type: 'progress', job: 'extract', done: 1, total: 4 });
      return undefined;
    };
  });
  const answer = (message) => page.pageworker.evaluate((extracted) => {
    postMessage({ type: 'extracted', ...extracted });
  }, message);
  return { page, stub, answer };
}

test('Extract to a folder asks for a folder, shows its progress, and its outcome once the worker answers',
     async (t) => {
  const { page, stub, answer } = await stubbedextract(t);
  await loadarchive(page, heldarchive(scratch(t), 'extract.qvr'));
  await stub();
  await page.click('text=Extract to a folder');
  await page.waitForFunction(() => document.querySelector('#progress').value === 0.25);
  assert.deepEqual(await page.evaluate(() => window.pickeroptions.mode), 'readwrite');
  assert.equal(await page.pageworker.evaluate(() => self.extractinto), 'chosen');
  assert.equal(await page.textContent('#jobtitle'), 'Extracting to the folder');
  assert.ok(await page.isDisabled('#zip'));
  assert.equal(await page.getAttribute('#extractstatus', 'data-status'), null);

  const sentence = 'Extracted, with something passed over: see the messages.';
  const messages = 'Name a device on Windows, passed over (d/CON)\n';
  await answer({ status: 1, sentence, messages });
  await page.waitForSelector('#extractstatus[data-status="1"]');
  assert.equal(await page.textContent('#extractstatus'), sentence);
  assert.equal(await page.textContent('#extractmessages'), messages);
  assert.ok(await page.isVisible('#extractmessages'));
  assert.ok(await page.isHidden('#job'));
  assert.ok(await page.isEnabled('#zip'));

  // Cancelled: no outcome to wait for, the archive sent again.
  await stub();
  await page.click('text=Extract to a folder');
  await page.waitForFunction(() => document.querySelector('#progress').value === 0.25);
  assert.equal(await page.getAttribute('#extractstatus', 'data-status'), null);
  assert.ok(await page.isHidden('#extractmessages'));
  await page.click('#job >> text=Cancel');
  assert.equal(await page.textContent('#extractstatus'),
               'Cancelled: the extraction ended early; what was written stays in the folder.');
  assert.equal(await page.getAttribute('#extractstatus', 'data-status'), null);
  await page.waitForSelector('#extract:enabled');

  // The picker closed: nothing starts.
  await page.evaluate(() => (window.pickerclosed = true));
  await page.click('text=Extract to a folder');
  assert.ok(await page.isHidden('#job'));
  assert.equal(await page.textContent('#extractstatus'),
               'Cancelled: the extraction ended early; what was written stays in the folder.');
  assert.deepEqual(page.problems, []);
});

test('Extract to a folder writes into the folder chosen, and names what it passed over', async (t) => {
  // The origin-private folder stands for the one a user picks; a page from
  // file:// has none.
  if (!session.served) return t.skip('the origin-private folder needs an origin');
  const page = await open(t, session, {}, () => {
    window.showDirectoryPicker = () => navigator.storage.getDirectory();
  });
  await loadarchive(page, writearchive(scratch(t), 'folder.qvr', new archivebytes().header().directory('d')
    .file('d/f', 'data').file('CON', 'a device').file('g', variedbytes(3000)).bytes()));
  await page.click('text=Extract to a folder');
  await page.waitForSelector('#extractstatus[data-status]', { timeout: 300000 });
  assert.equal(await page.getAttribute('#extractstatus', 'data-status'), '1');
  assert.equal(await page.textContent('#extractstatus'),
               'Extracted into the folder, with something passed over: see the messages.');
  assert.match(await page.textContent('#extractmessages'), /^CON: .*device/);
  const written = await page.evaluate(async () => {
    const found = [];
    const walk = async (directory, path) => {
      for await (const [name, handle] of directory.entries()) {
        if (handle.kind === 'directory') {
          found.push([`${path}${name}/`, null]);
          await walk(handle, `${path}${name}/`);
        } else {
          found.push([path + name, [...new Uint8Array(await (await handle.getFile()).arrayBuffer())]]);
        }
      }
    };
    await walk(await navigator.storage.getDirectory(), '');
    return found.sort();
  });
  assert.deepEqual(written, [['d/', null], ['d/f', [...Buffer.from('data')]], ['g', [...variedbytes(3000)]]]);
  assert.deepEqual(page.problems, []);
});

test('Extract to a folder is there only where the browser can write to a folder', async (t) => {
  const directory = scratch(t);
  const archive = writearchive(directory, 'one.qvr', new archivebytes().header().file('one', '1').bytes());
  for (const picker of [true, false]) {
    const page = await open(t, session, {}, picker ? () => (window.showDirectoryPicker = async () => null)
                                                   : () => delete window.showDirectoryPicker);
    await loadarchive(page, archive);
    assert.equal(await page.getByRole('button', { name: 'Extract to a folder' }).count(), picker ? 1 : 0);
    assert.ok(await page.isEnabled('text=Download all as zip'));
  }
});

test('every control has a label, and the named ones are found by it', async (t) => {
  const page = await open(t, session);
  const unlabelled = await page.evaluate(() => {
    const missing = [];
    for (const input of document.querySelectorAll('input')) {
      if (![...input.labels].some((label) => label.textContent.trim() !== '')) missing.push(input.id);
    }
    for (const control of document.querySelectorAll('button, pre, progress')) {
      const named = control.getAttribute('aria-label') || control.getAttribute('aria-labelledby') ||
        (control.labels && control.labels.length > 0) || (control.tagName === 'BUTTON' && control.textContent.trim());
      if (!named) missing.push(control.id);
    }
    return missing;
  });
  assert.deepEqual(unlabelled, []);
  assert.equal(await page.getByLabel('Open archive').getAttribute('type'), 'file');
  assert.equal(await page.getByLabel('Make archive', { exact: true }).getAttribute('webkitdirectory'), '');
  for (const name of ['Download all as zip', 'Download archive']) {
    assert.equal(await page.getByRole('button', { name, includeHidden: true }).count(), 1, name);
  }
});

// Presses Tab until the element focused matches `selector`.
async function tabto(page, selector) {
  for (let i = 0; i < 50; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((wanted) => document.activeElement.matches(wanted), selector)) return;
  }
  assert.fail(`Tab never reached ${selector}`);
}

test('the keyboard alone opens, lists, zips, downloads a file and makes an archive', async (t) => {
  const directory = scratch(t);
  const archive = writearchive(directory, 'keys.qvr', new archivebytes().header().directory('docs')
    .file('docs/readme', 'read me').file('top', 'x').bytes());
  const page = await open(t, session);
  // Waiting for a file chooser has the browser hand it over, which takes a
  // moment to be set up: it is waited for before the key opens it.
  let chooser = page.waitForEvent('filechooser');
  await tabto(page, '#archive');
  await page.keyboard.press('Space');
  await (await chooser).setFiles(archive);
  await page.waitForSelector('#status[data-status="0"]');
  await page.waitForSelector('#zip:enabled');

  await tabto(page, '#zip');
  const zip = await download(page, () => page.keyboard.press('Enter'));
  assert.equal(zip.name, 'keys.zip');
  await tabto(page, '#tree summary');
  await page.keyboard.press('Enter');
  await tabto(page, '[aria-label="Download readme"]');
  const file = await download(page, () => page.keyboard.press('Enter'));
  assert.equal(file.name, 'readme');
  assert.equal(file.bytes().toString(), 'read me');

  chooser = page.waitForEvent('filechooser');
  await tabto(page, '#packfiles');
  await page.keyboard.press('Space');
  await (await chooser).setFiles(archive);
  await tabto(page, '#pack');
  const made = await download(page, () => page.keyboard.press('Enter'));
  assert.equal(made.name, 'archive.qvr');
});

test('light and dark follow the system', async (t) => {
  const colours = {};
  for (const scheme of ['light', 'dark']) {
    const page = await open(t, session, { colorScheme: scheme });
    colours[scheme] = await page.evaluate(() => {
      const luminance = (colour) => colour.match(/[0-9.]+/g).slice(0, 3).reduce((sum, value) => sum + Number(value), 0);
      const style = getComputedStyle(document.body);
      return { background: luminance(style.backgroundColor), text: luminance(style.color) };
    });
  }
  assert.ok(colours.light.background > colours.light.text, 'dark text on a light page');
  assert.ok(colours.dark.background < colours.dark.text, 'light text on a dark page');
});
