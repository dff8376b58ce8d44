// "Make archive": an archive made in the page from a folder or from files
// has the bytes kolvatra-pack writes for them, and the native kolvatra
// extracts it to the same tree; names kolvatra-pack refuses are refused with
// its messages and statuses; names can be written in ISO-8859-1.
import assert from 'node:assert/strict';
import {
  closeSync, ftruncateSync, mkdirSync, openSync, readdirSync, readFileSync, statSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { difftrees, download, open, runnative, scratch, startbrowser, variedbytes } from './support.mjs';

let session;
before(async () => {
  session = await startbrowser();
});
after(() => session.stop());

const samples = join(import.meta.dirname, '..', '..', 'samples');

// Makes the archive in the page from what the input `selector` is given;
// returns the download, or null when the page made none, with the status
// and messages.
async function packed(page, selector, paths) {
  await page.setInputFiles(selector, paths);
  await page.waitForSelector('#pack:enabled');
  let made = null;
  const waited = page.waitForEvent('download', { timeout: 300000 }).then((saved) => (made = saved), () => null);
  await page.click('text=Download archive');
  await page.waitForSelector('#packstatus[data-status]', { timeout: 300000 });
  const status = Number(await page.getAttribute('#packstatus', 'data-status'));
  if (status !== 2) await waited;
  return {
    status,
    messages: await page.textContent('#packmessages'),
    name: made && made.suggestedFilename(),
    bytes: made && readFileSync(await made.path()),
  };
}

// kolvatra-pack ARCHIVE OPERAND... in `cwd`.
function nativepack(cwd, archive, operands) {
  const run = runnative('kolvatra-pack', [archive, ...operands], cwd);
  return { status: run.status, messages: run.err, bytes: run.status === 2 ? null : readFileSync(archive) };
}

function extract(directory, bytes) {
  const archive = join(directory, 'extract.qvr');
  writeFileSync(archive, bytes);
  const tree = join(directory, 'extracted');
  mkdirSync(tree);
  const run = runnative('kolvatra', [archive], tree);
  assert.equal(run.status, 0, run.err);
  return tree;
}

// A folder of nested directories, names that sort differently byte-wise and
// as text, an empty file and a few MiB of data. No empty directory: a
// browser's folder picker gives the files alone.
function makefolder(root) {
  const folder = join(root, 'folder');
  for (const directory of ['a', 'a/deeper', 'b.d', 'ü']) mkdirSync(join(folder, directory), { recursive: true });
  const files = {
    'a.txt': 'a dot', 'a/x': 'x', 'a/deeper/big': variedbytes(5 * 1024 * 1024 + 3), 'a-b': '', 'B': 'upper',
    'b.d/z': variedbytes(4097), 'ü/é': 'utf-8', 'Zeta': 'Z',
  };
  for (const [name, data] of Object.entries(files)) writeFileSync(join(folder, name), data);
  return folder;
}

test('an archive made from a folder is the archive kolvatra-pack makes, and kolvatra extracts it', async (t) => {
  for (const [root, name] of [[samples, 'tree'], [scratch(t), 'folder']]) {
    const folder = name === 'folder' ? makefolder(root) : join(root, name);
    const directory = scratch(t);
    const page = await open(t, session);
    const made = await packed(page, '#packfolder', folder);
    const expected = nativepack(root, join(directory, 'native.qvr'), [name]);
    assert.equal(made.status, 0, made.messages);
    assert.equal(made.name, `${name}.qvr`);
    assert.deepEqual(made.bytes, expected.bytes);
    assert.equal(difftrees(join(root, name), join(extract(directory, made.bytes), name)), '');
    assert.equal(await page.textContent('#packstatus'), 'The archive is made.');
    assert.deepEqual(page.problems, []);
  }
});

test('an archive made from files holds them as kolvatra-pack does, in byte-wise order', async (t) => {
  const directory = scratch(t);
  const files = ['zz', 'Ab', 'ab', 'é'];
  for (const file of files) writeFileSync(join(directory, file), `data of ${file}`);
  const page = await open(t, session);
  const made = await packed(page, '#packfiles', files.map((file) => join(directory, file)));
  const expected = nativepack(directory, join(directory, 'native.qvr'), ['Ab', 'ab', 'zz', 'é']);
  assert.equal(made.status, 0);
  assert.equal(made.name, 'archive.qvr');
  assert.deepEqual(made.bytes, expected.bytes);
});

test('names over 255 bytes and files over the size limit are refused with kolvatra-pack\'s messages', async (t) => {
  const root = scratch(t);
  const long = join(root, 'long');
  mkdirSync(join(long, 'd'.repeat(200)), { recursive: true });
  writeFileSync(join(long, 'first'), '1');
  writeFileSync(join(long, 'd'.repeat(200), 'n'.repeat(60)), 'too long a name');
  const large = join(root, 'large');
  mkdirSync(large);
  // 2 GiB, which kolvatra-pack cannot store; sparse, so it costs no disk.
  const fd = openSync(join(large, 'huge'), 'w');
  ftruncateSync(fd, 2 ** 31);
  closeSync(fd);
  for (const name of ['long', 'large']) {
    const page = await open(t, session);
    const made = await packed(page, '#packfolder', join(root, name));
    const expected = nativepack(root, join(root, `${name}.qvr`), [name]);
    assert.equal(expected.status, 2);
    assert.equal(made.status, 2);
    assert.equal(made.messages, expected.messages);
    assert.equal(made.name, null, 'the page made an archive');
    assert.equal(await page.textContent('#packstatus'), 'No archive was made: see the messages.');
  }
});

test('names in ISO-8859-1 for the original system; a name it cannot hold is passed over', async (t) => {
  const root = scratch(t);
  const folder = join(root, 'latin');
  mkdirSync(join(folder, 'répertoire'), { recursive: true });
  writeFileSync(join(folder, 'répertoire', 'café'), 'latin-1');
  writeFileSync(join(folder, 'prix €'), 'no euro in ISO-8859-1');
  writeFileSync(join(folder, 'plain'), 'ascii');
  const page = await open(t, session);
  await page.check('text=Names in ISO-8859-1');
  const made = await packed(page, '#packfolder', folder);
  assert.equal(made.status, 1);
  assert.equal(made.messages, 'Name not in Latin-1, passed over (latin/prix €)\n');
  assert.equal(await page.textContent('#packstatus'),
               'The archive is made, with something passed over: see the messages.');
  const directory = scratch(t);
  const archive = join(directory, 'latin.qvr');
  writeFileSync(archive, made.bytes);
  const listed = runnative('kolvatra-list', [archive], directory);
  assert.equal(listed.status, 0);
  assert.deepEqual(listed.out, Buffer.from('0\n0\nDIR:             latin\nFILE:          5 latin/plain\n' +
    'DIR:             latin/r\xe9pertoire\nFILE:          7 latin/r\xe9pertoire/caf\xe9\nallsize: 12\n', 'latin1'));
});

// The entries a browser hands over for a folder dropped on the page
// (FileSystemDirectoryEntry and FileSystemFileEntry), made in the page from
// the folder at `root`/`name` on disk: its directories, empty ones too, and
// its files with their bytes. As chromium does, a directory reader gives at
// most 100 entries a call, and every answer comes in a later task.
function droppedtree(root, name) {
  const walk = (path) => {
    const full = join(root, path);
    if (!statSync(full).isDirectory()) return { path, data: readFileSync(full).toString('base64') };
    return { path, children: readdirSync(full).map((child) => walk(`${path}/${child}`)) };
  };
  return walk(name);
}

async function drop(page, tree) {
  await page.evaluate((top) => {
    const later = (call) => setTimeout(call, 0);
    const entry = (node) => {
      const name = node.path.split('/').at(-1);
      const common = { name, fullPath: `/${node.path}`, isFile: !node.children, isDirectory: !!node.children };
      if (!node.children) {
        const bytes = Uint8Array.from(atob(node.data), (character) => character.charCodeAt(0));
        return { ...common, file: (done) => later(() => done(new File([bytes], name))) };
      }
      return {
        ...common,
        createReader: () => {
          let given = 0;
          return {
            readEntries: (done) => later(() => {
              const batch = node.children.slice(given, given + 100).map(entry);
              given += batch.length;
              done(batch);
            }),
          };
        },
      };
    };
    const event = new Event('drop', { bubbles: true, cancelable: true });
    const item = { kind: 'file', webkitGetAsEntry: () => entry(top) };
    Object.defineProperty(event, 'dataTransfer', { value: { items: [item], files: [] } });
    document.querySelector('#packdrop').dispatchEvent(event);
  }, tree);
}

test('a folder dropped on the page is packed whole, empty folders too, as kolvatra-pack packs it', async (t) => {
  const root = scratch(t);
  const folder = makefolder(root);
  for (const empty of ['empty', 'a/deeper/empty too']) mkdirSync(join(folder, empty), { recursive: true });
  mkdirSync(join(folder, 'wide'));
  for (let i = 0; i < 250; i++) writeFileSync(join(folder, 'wide', `f${i}`), `file ${i}`);
  const page = await open(t, session);
  await drop(page, droppedtree(root, 'folder'));
  await page.waitForSelector('#pack:enabled');
  assert.match(await page.textContent('#packchoice'), /^Chosen: 258 files, .* for folder\.qvr\.$/);
  let made = null;
  const waited = page.waitForEvent('download', { timeout: 300000 }).then((saved) => (made = saved));
  await page.click('text=Download archive');
  await page.waitForSelector('#packstatus[data-status]', { timeout: 300000 });
  await waited;
  assert.equal(await page.getAttribute('#packstatus', 'data-status'), '0');
  assert.equal(made.suggestedFilename(), 'folder.qvr');
  const bytes = readFileSync(await made.path());
  const directory = scratch(t);
  assert.deepEqual(bytes, nativepack(root, join(directory, 'native.qvr'), ['folder']).bytes);
  assert.equal(difftrees(folder, join(extract(directory, bytes), 'folder')), '');
  assert.deepEqual(page.problems, []);
});
