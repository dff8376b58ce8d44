// "Extract to a folder": the worker's 'extract' job writes what kolvatra
// makes into a FileSystemDirectoryHandle, here the origin-private file
// system's (over HTTP on 127.0.0.1, where the page has one), and the tree
// written is held against kolvatra's extraction of the same archive: the
// same directories and bytes, cut data filled with zeros, a file already
// there replaced, a name the browser refuses passed over with a message
// naming it while the job goes on; an extraction cancelled (its worker
// ended) leaves each file it wrote whole, and the one it was writing as it
// was, and the next one makes the whole tree; writes in flight at once
// keep a name's later bytes and the order before a large file.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  archivebytes, difftrees, open, loadarchive, origin, runnative, scratch, startbrowser, timekept, variedbytes,
  writearchive,
} from './support.mjs';

const skip = origin === 'http' ? false : 'the origin-private file system needs the page served over HTTP';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

// Writes `files` ([path, text]) into the origin-private directory. In the
// page.
async function putfiles(files) {
  const root = await navigator.storage.getDirectory();
  for (const [path, text] of files) {
    let directory = root;
    const parts = path.split('/');
    for (const part of parts.slice(0, -1)) directory = await directory.getDirectoryHandle(part, { create: true });
    const writable = await (await directory.getFileHandle(parts.at(-1), { create: true })).createWritable();
    await writable.write(text);
    await writable.close();
  }
}

// Every directory (data null) and file (its bytes in base64) in the
// origin-private directory, by path. In the page.
async function folderfiles() {
  const written = [];
  const walk = async (directory, path) => {
    for await (const [name, handle] of directory.entries()) {
      if (handle.kind === 'directory') {
        written.push([path + name, null]);
        await walk(handle, path + name + '/');
      } else {
        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
        let text = '';
        for (const byte of bytes) text += String.fromCharCode(byte);
        written.push([path + name, btoa(text)]);
      }
    }
  };
  await walk(await navigator.storage.getDirectory(), '');
  return written;
}

// Writes what folderfiles gave into `tree`.
function writetree(tree, written) {
  mkdirSync(tree);
  for (const [path, data] of written) {
    if (data === null) mkdirSync(join(tree, path), { recursive: true });
    else {
      mkdirSync(dirname(join(tree, path)), { recursive: true });
      writeFileSync(join(tree, path), Buffer.from(data, 'base64'));
    }
  }
}

// Runs the worker's 'extract' job into the origin-private directory, after
// `before` ([path, text]) is written there; returns its answer, the
// progress seen, and the tree written (folderfiles), read back into `tree`.
async function extract(page, tree, before) {
  await page.evaluate(putfiles, before);
  const answer = await page.evaluate(async () => {
    const progress = [];
    const directory = await navigator.storage.getDirectory();
    const extracted = await new Promise((resolve) => {
      worker.addEventListener('message', (event) => {
        if (event.data.type === 'progress' && event.data.job === 'extract') progress.push(event.data.done);
        if (event.data.type === 'extracted') resolve(event.data);
      });
      worker.postMessage({ type: 'extract', directory });
    });
    return { ...extracted, progress };
  });
  answer.written = await page.evaluate(folderfiles);
  writetree(tree, answer.written);
  return answer;
}

test('the folder holds what kolvatra extracts; a file there is replaced', { skip }, async (t) => {
  const directory = scratch(t);
  const bytes = new archivebytes().header().directory('top').directory('top/inner')
    .file('top/inner/big', variedbytes(9 * 1024 * 1024 + 3)).file('top/small', 'small').file('empty', '')
    .file('twice', 'first, and longer').file('twice', 'second').entry('top/cut', 100, 0).raw('only ten b').bytes();
  const archive = writearchive(directory, 'folder.qvr', bytes);
  const expected = join(directory, 'expected');
  mkdirSync(expected);
  assert.notEqual(runnative('kolvatra', [archive], expected).status, 2);
  const page = await open(t, session);
  await loadarchive(page, archive);
  const answer = await extract(page, join(directory, 'written'), [['top/small', 'a longer file that was there']]);
  assert.equal(answer.status, 0, answer.messages);
  assert.equal(answer.sentence, 'Extracted into the folder: nothing to report.');
  assert.equal(answer.messages, '');
  assert.equal(difftrees(expected, join(directory, 'written')), '');
  assert.ok(answer.progress.length > 0);
  assert.deepEqual(page.problems, []);
});

// An archive replaced on the disk by another of its size, its time kept,
// reads as the other one: the extraction, in the worker into a stand-in
// folder, ends as a failed job (which the page answers by opening the
// archive again), never as an extraction of the tree shown.
test('an extraction from an archive replaced on the disk by another of its size and time fails', async (t) => {
  const bytes = new archivebytes().header().directory('d').file('d/f', 'data').file('g', variedbytes(5000)).bytes();
  const path = writearchive(scratch(t), 'replaced.qvr', bytes);
  const page = await open(t, session);
  await loadarchive(page, path);
  timekept(path, () => writeFileSync(path, new archivebytes().header().file('x', variedbytes(bytes.length - 268, 7))
    .bytes()));
  const posted = await page.pageworker.evaluate(async () => {
    const answers = [];
    const writer = { write: async () => {}, close: async () => {}, abort: async () => {} };
    const folder = {
      getDirectoryHandle: async () => folder,
      getFileHandle: async () => ({ createWritable: async () => writer }),
    };
    const post = self.postMessage;
    self.postMessage = (message) => {
      if (message.type !== 'progress') answers.push(message);
    };
    try {
      await self.onmessage({ data: { type: 'extract', directory: folder } });
    } finally {
      self.postMessage = post;
    }
    return answers;
  });
  const message = 'the archive changed on the disk since it was opened';
  assert.deepEqual(posted, [{ type: 'failed', job: 'extract', message }]);
});

// Small files are written several at a time. In the worker, into a
// stand-in folder whose writers close later the more they were given: a
// name written twice holds the later bytes, and a larger file is begun only
// once every file before it is closed.
test('writes in flight keep the later bytes of a name and the order before a large file', async (t) => {
  const page = await open(t, session);
  const [worker] = page.workers().length ? page.workers() : [await page.waitForEvent('worker')];
  const outcome = await worker.evaluate(async () => {
    const files = new Map(); // name -> text, once closed
    const events = [];
    const folder = {
      async getFileHandle(name) {
        return {
          async createWritable() {
            const pieces = [];
            events.push(`open ${name}`);
            return {
              async write(piece) {
                pieces.push(new TextDecoder().decode(piece));
              },
              async close() {
                const text = pieces.join('');
                await new Promise((resolve) => setTimeout(resolve, text.length / 100));
                files.set(name, text);
                events.push(`close ${name}`);
              },
              async abort() {},
            };
          },
        };
      },
    };
    const archive = new TextEncoder().encode(`${'e'.repeat(2000)}later${'b'.repeat(300 * 1024)}`);
    const reader = { bytesat: async (offset, length) => archive.subarray(offset, offset + length) };
    const entries = [
      { component: 'twice', offset: 0, size: 2000 },
      { component: 'twice', offset: 2000, size: 5 },
      { component: 'large', offset: 2005, size: 300 * 1024 },
    ].map((entry, index) => [index, { ...entry, name: entry.component, directory: false, parent: -1,
                                      held: entry.size }]);
    await writefolder(folder, reader, entries, () => {}, () => {});
    return { twice: files.get('twice'), events };
  });
  assert.equal(outcome.twice, 'later');
  assert.deepEqual(outcome.events.slice(-2), ['open large', 'close large']);
  assert.ok(outcome.events.indexOf('open large') > outcome.events.lastIndexOf('close twice'), outcome.events.join());
  assert.deepEqual(page.problems, []);
});

// Runs writefolder in the page's worker `rounds` times, each into a fresh
// stand-in folder that keeps at most one entry of a name with its letter
// case set aside (as vfat and a casefold ext4 directory do) and that takes
// a random few milliseconds to make a handle and to close a writer; `files`
// are [name, text] with text null for a directory, at the top. Returns,
// each round, what the folder holds ([name as first made, text or null]),
// the messages, and the most writers open at once.
async function intofoldingfolder(page, files, rounds) {
  const [worker] = page.workers().length ? page.workers() : [await page.waitForEvent('worker')];
  return worker.evaluate(async ({ files, rounds }) => {
    const later = () => new Promise((resolve) => setTimeout(resolve, Math.random() * 4));
    const outcomes = [];
    for (let round = 0; round < rounds; round++) {
      const held = new Map(); // folded name -> [name, text or null]
      let open = 0;
      let mostopen = 0;
      // A file is open from the ask for its handle to its writer's end.
      const handle = async (name, directory) => {
        if (!directory) mostopen = Math.max(mostopen, ++open);
        await later();
        const there = held.get(name.toLowerCase());
        if (there && (there[1] === null) !== directory) {
          if (!directory) open--;
          throw new DOMException('The path supplied exists, but was not an entry of requested type.',
                                 'TypeMismatchError');
        }
        if (!there) held.set(name.toLowerCase(), [name, directory ? null : '']);
        return directory ? {} : {
          async createWritable() {
            const pieces = [];
            const end = async () => {
              await later();
              open--;
            };
            return {
              async write(piece) {
                pieces.push(new TextDecoder().decode(piece));
              },
              async close() {
                await end();
                held.get(name.toLowerCase())[1] = pieces.join('');
              },
              abort: end,
            };
          },
        };
      };
      const folder = { getFileHandle: (name) => handle(name, false), getDirectoryHandle: (name) => handle(name, true) };
      const data = new TextEncoder().encode(files.map(([, text]) => text ?? '').join(''));
      const reader = { bytesat: async (offset, length) => data.subarray(offset, offset + length) };
      let offset = 0;
      const entries = files.map(([name, text], index) => {
        const size = text === null ? 0 : new TextEncoder().encode(text).length;
        offset += size;
        return [index, { name, component: name, directory: text === null, parent: -1, offset: offset - size, size,
                         held: size }];
      });
      const messages = [];
      const passover = (entry, reason) => messages.push(`${entry.name}: ${reason}`);
      await writefolder(folder, reader, entries, passover, () => {});
      outcomes.push({ held: [...held.values()], messages, mostopen });
    }
    return outcomes;
  }, { files, rounds });
}

// Where the folder's file system sets letter case aside, a later entry
// whose name differs from an earlier one's in case alone meets it, as on
// a case-insensitive disk: a later file's bytes win over the earlier's
// every time, and a directory where a file of its name was written is the
// one passed over.
const foldings = [
  ['a later file of another case holds the later bytes', [['A', '1'], ['a', '2']], [['A', '2']], []],
  ['a directory after a file of another case is passed over', [['X', 'the file'], ['x', null]],
   [['X', 'the file']], ['x: a file stands in the folder where this directory goes']],
  ['a file after a directory of another case is passed over', [['y', null], ['Y', 'the file']],
   [['y', null]], ['Y: a directory stands in the folder where this file goes']],
];

for (const [title, files, expected, messages] of foldings) {
  test(`a case-insensitive folder: ${title}`, async (t) => {
    const page = await open(t, session);
    for (const outcome of await intofoldingfolder(page, files, 30)) {
      assert.deepEqual(outcome.held, expected);
      assert.deepEqual(outcome.messages, messages);
    }
    assert.deepEqual(page.problems, []);
  });
}

// Small files are written several at a time, but never more than 32 at
// once: each writer open holds the browser's resources.
test('at most 32 files are open for writing at once', async (t) => {
  const page = await open(t, session);
  const files = Array.from({ length: 200 }, (_, i) => [`f${i}`, `file ${i}`]);
  const [outcome] = await intofoldingfolder(page, files, 1);
  assert.deepEqual(outcome.held.sort(), files.sort());
  assert.ok(outcome.mostopen > 1 && outcome.mostopen <= 32, `${outcome.mostopen} writers open at once`);
  assert.deepEqual(page.problems, []);
});

test('a name the browser refuses is passed over with a message, and the job goes on', { skip }, async (t) => {
  const directory = scratch(t);
  const archive = writearchive(directory, 'refused.qvr', new archivebytes().header()
    .file('a\\b', 'a backslash: kept in the zip, refused by the browser').file('CON', 'a device name')
    .file('after', 'written').bytes());
  const page = await open(t, session);
  await loadarchive(page, archive);
  const answer = await extract(page, join(directory, 'written'), []);
  assert.equal(answer.status, 1);
  assert.equal(answer.sentence, 'Extracted into the folder, with something passed over: see the messages.');
  assert.match(answer.messages, /^CON: where Windows opens it, this name holds a device name$/m);
  assert.match(answer.messages, /^a\\b: the browser refuses this name \(.+\)$/m);
  assert.deepEqual(answer.written, [['after', Buffer.from('written').toString('base64')]]);
});

// An entry of the other kind already in the folder where an entry goes:
// the message says what stands there, and what would go below a directory
// passed over is passed over too.
test('a file or a directory already where an entry of the other kind goes is named as such', { skip }, async (t) => {
  const directory = scratch(t);
  const archive = writearchive(directory, 'kinds.qvr', new archivebytes().header()
    .file('x', 'a file where a directory is').directory('y').file('y/z', 'below a file')
    .file('after', 'written').bytes());
  const page = await open(t, session);
  await loadarchive(page, archive);
  const answer = await extract(page, join(directory, 'written'), [['x/inner', 'in a directory x'], ['y', 'a file y']]);
  assert.equal(answer.status, 1);
  assert.equal(answer.messages, 'x: a directory stands in the folder where this file goes\n' +
    'y: a file stands in the folder where this directory goes\n' +
    'y/z: the directory it goes in is not in the folder\n');
  assert.deepEqual(answer.written.sort(), [['after', Buffer.from('written').toString('base64')],
                                           ['x', null], ['x/inner', Buffer.from('in a directory x').toString('base64')],
                                           ['y', Buffer.from('a file y').toString('base64')]]);
});

test('a cancelled extraction leaves the files it wrote whole and the one it was writing as it was', { skip },
     async (t) => {
  const directory = scratch(t);
  const mib = 1024 * 1024;
  const first = variedbytes(2 * mib + 1, 3);
  const archive = writearchive(directory, 'cancel.qvr', new archivebytes().header().directory('d').file('d/first', first)
    .file('d/large', variedbytes(40 * mib, 5)).file('last', 'last').bytes());
  const expected = join(directory, 'expected');
  mkdirSync(expected);
  assert.equal(runnative('kolvatra', [archive], expected).status, 0);
  const page = await open(t, session);
  await loadarchive(page, archive);
  await page.evaluate(putfiles, [['d/large', 'the large file as it was']]);

  // The archive's reads answer up to 20 MiB into d/large's data and then
  // wait, so that the job is ended while it writes d/large, d/first closed:
  // a piece that ends past that never answers. The job holds once it takes
  // the last piece that answers, past the one that holds d/first: the
  // reads ask for `forwardahead` pieces ahead of the one taken, so by then
  // that many were asked for past the limit.
  const heldat = 6 + 262 + 262 + first.length + 262 + 20 * mib;
  const [worker] = page.workers();
  await worker.evaluate((limit) => {
    const real = archive;
    self.held = false;
    let past = 0;
    const held = () => {
      self.held = ++past >= forwardahead;
    };
    archive = {
      name: real.name,
      size: real.size,
      slice: (start, end) => end <= limit ? real.slice(start, end) : {
        stream: () => {
          held();
          return new ReadableStream({ type: 'bytes', pull: () => new Promise(() => {}) });
        },
        arrayBuffer: () => {
          held();
          return new Promise(() => {});
        },
      },
    };
  }, heldat);
  await page.evaluate(async () => worker.postMessage({ type: 'extract', directory: await navigator.storage.getDirectory() }));
  await worker.evaluate(() => new Promise((resolve) => {
    const check = () => (self.held ? resolve() : setTimeout(check, 10));
    check();
  }));
  // What Cancel does to the job: its worker is ended.
  await page.evaluate(() => worker.terminate());

  const left = new Map(await page.evaluate(folderfiles));
  assert.deepEqual([...left.keys()].sort(), ['d', 'd/first', 'd/large']);
  assert.ok(Buffer.from(left.get('d/first'), 'base64').equals(first), 'd/first is written whole');
  assert.equal(Buffer.from(left.get('d/large'), 'base64').toString(), 'the large file as it was');

  // The next extraction, into the same folder, makes the whole tree.
  await page.reload();
  await loadarchive(page, archive);
  const answer = await extract(page, join(directory, 'written'), []);
  assert.equal(answer.status, 0, answer.messages);
  assert.equal(difftrees(expected, join(directory, 'written')), '');
  assert.deepEqual(page.problems, []);
});
