// What the browser tests share: Debian's chromium driven by playwright-core,
// the page opened from file:// or from a server on 127.0.0.1 that the test
// starts and stops, the native commands to compare with, archive bytes built
// field by field, and trees on disk compared as diff -r does.
//
// The build (CMakeLists.txt) sets: KOLVATRA_PAGE, the page; KOLVATRA_NATIVE,
// the directory of the native kolvatra, kolvatra-list and kolvatra-pack;
// KOLVATRA_MODULES, the node_modules of npm ci; KOLVATRA_ORIGIN, file or
// http; KOLVATRA_CHROMIUM, the browser.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(process.env.KOLVATRA_MODULES, 'playwright-core', 'package.json'));
const { chromium } = require('playwright-core');

export const pagefile = process.env.KOLVATRA_PAGE;
export const native = process.env.KOLVATRA_NATIVE;
export const origin = process.env.KOLVATRA_ORIGIN || 'file';

// A scratch directory, removed at the end of the run.
export function scratch(t) {
  const directory = mkdtempSync(join(tmpdir(), 'kolvatra-web-'));
  t.after(() => rmSync(directory, { recursive: true, force: true }));
  return directory;
}

// Serves the page alone on 127.0.0.1, noting every request it gets.
export function serve() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    if (request.url === '/kolvatra.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(readFileSync(pagefile));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}` }));
  });
}

// Starts the browser (with the command-line `args` given), and from http
// the server, for the tests of a file; stop() ends both. Each test gets its
// page from open().
export async function startbrowser(args = []) {
  const launched = await chromium.launch({ executablePath: process.env.KOLVATRA_CHROMIUM || '/usr/bin/chromium', args });
  const served = origin === 'http' ? await serve() : null;
  const stop = async () => {
    await launched.close();
    if (served) await new Promise((resolve) => served.server.close(resolve));
  };
  return { launched, served, stop, url: served ? `${served.url}/kolvatra.html` : `file://${pagefile}` };
}

// A fresh page with kolvatra.html loaded. Errors of the page's scripts and
// breaches of its policy fail the test; every request is noted. A script
// `init` runs in the page before the page's own.
export async function open(t, session, options = {}, init = null) {
  const context = await session.launched.newContext({ acceptDownloads: true, ...options });
  t.after(() => context.close());
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('request', (request) => requests.push(request.url()));
  // The page starts its worker afresh after a job is cancelled or fails;
  // the last one started is the one at work. The deflated zip's workers,
  // which the page starts too, are not it.
  page.on('worker', (worker) => {
    if (!worker.url().endsWith('#deflate')) page.pageworker = worker;
  });
  await page.addInitScript(() => {
    window.breaches = [];
    document.addEventListener('securitypolicyviolation', (event) => window.breaches.push(event.violatedDirective));
  });
  if (init) await page.addInitScript(init);
  await page.goto(session.url);
  page.problems = problems;
  page.requests = requests;
  return page;
}

// Opens an archive in the page and waits for its listing and its tree.
export async function loadarchive(page, path) {
  await page.setInputFiles('#archive', path);
  await page.waitForSelector('#status[data-status]', { timeout: 300000 });
  await page.waitForSelector('#job', { state: 'hidden', timeout: 300000 });
  return {
    listing: await page.textContent('#listing'),
    messages: await page.textContent('#messages'),
    status: Number(await page.getAttribute('#status', 'data-status')),
  };
}

// Makes every read of a File that the page's worker makes from now on wait
// for good: a job that reads stays open until the page ends the worker. A
// read the worker awaits never answers; a read it makes synchronously never
// returns. The worker counts the reads held in `heldreads`.
export async function holdreads(page) {
  await page.pageworker.evaluate(() => {
    self.heldreads = 0;
    const wait = () => {
      self.heldreads++;
      return new Promise(() => {});
    };
    for (const reader of [ReadableStreamBYOBReader, ReadableStreamDefaultReader]) reader.prototype.read = wait;
    for (const read of ['arrayBuffer', 'bytes', 'text']) Blob.prototype[read] = wait;
    FileReader.prototype.readAsArrayBuffer = wait;
    FileReaderSync.prototype.readAsArrayBuffer = () => {
      for (;;);
    };
  });
}

// Waits until the page's worker holds a read (holdreads).
export async function readsheld(page) {
  for (let tries = 0; tries < 3000; tries++) {
    if (await page.pageworker.evaluate(() => self.heldreads) > 0) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error('the worker made no read');
}

// What a click gives as a download, read back.
export async function download(page, click) {
  const [saved] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), click()]);
  const path = await saved.path();
  return { name: saved.suggestedFilename(), path, bytes: () => readFileSync(path) };
}

// kolvatra-list run natively in the archive's directory, its standard
// output and error each on a terminal, as the page shows them.
export function nativelist(directory, name) {
  const out = join(directory, '.out');
  const err = join(directory, '.err');
  const run = spawnSync('python3', [join(here, 'onterminal.py'), out, err, join(native, 'kolvatra-list'), name],
                        { cwd: directory });
  const result = { listing: readFileSync(out, 'utf8'), messages: readFileSync(err, 'utf8'), status: run.status };
  rmSync(out);
  rmSync(err);
  return result;
}

// The bytes a shown line stands for: each escape (a backslash and three
// octal digits) its byte, every other character its UTF-8 bytes, or with
// `latin1` its own value as one byte.
function linebytes(line, latin1) {
  const bytes = [];
  for (let i = 0; i < line.length; ) {
    if (/^\\[0-3][0-7]{2}/.test(line.slice(i, i + 4))) {
      bytes.push(parseInt(line.slice(i + 1, i + 4), 8));
      i += 4;
    } else if (latin1) {
      bytes.push(line.charCodeAt(i++));
    } else {
      const character = String.fromCodePoint(line.codePointAt(i));
      bytes.push(...Buffer.from(character));
      i += character.length;
    }
  }
  return Buffer.from(bytes);
}

// Checks that the page showed what kolvatra-list wrote on a terminal: the
// same status, and the same lines, except that a line whose bytes are no
// UTF-8, which the terminal shows as escapes, the page reads as ISO-8859-1;
// such a line must stand for the very same bytes.
export function assertshown(assert, shown, expected) {
  assert.equal(shown.status, expected.status);
  for (const stream of ['listing', 'messages']) {
    const got = shown[stream].split('\n');
    const want = expected[stream].split('\n');
    assert.equal(got.length, want.length, `${stream}: ${got.length} lines, kolvatra-list wrote ${want.length}`);
    for (let i = 0; i < want.length; i++) {
      if (got[i] === want[i]) continue;
      const latin1 = [...got[i]].every((character) => character.codePointAt(0) < 0x100);
      assert.ok(latin1 && linebytes(got[i], true).equals(linebytes(want[i], false)),
                `${stream} line ${i + 1}: ${JSON.stringify(got[i])}, kolvatra-list wrote ${JSON.stringify(want[i])}`);
      assert.throws(() => new TextDecoder('utf-8', { fatal: true }).decode(linebytes(want[i], false)),
                    `${stream} line ${i + 1} is UTF-8, yet the page changed it`);
    }
  }
}

// The processes where each engine runs its pages and their workers:
// chromium's renderers (it rewrites its command lines as one string),
// firefox's content processes, WebKit's web processes.
const contentprocesses = {
  chromium: (command) => / --type=renderer /.test(command) && !command.includes('--top-chrome-webui'),
  firefox: (command) => / -contentproc /.test(command),
  webkit: (command) => /\/WebKitWebProcess /.test(command),
};

// The content processes of the browsers this test started, below this
// one (the launchers exec the browsers).
function renderers(engine) {
  const parents = new Map();
  const commands = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^[0-9]+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      commands.set(pid, readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' '));
    } catch {
      // gone already
    }
  }
  const below = (pid) => {
    for (let up = parents.get(pid); up && up !== '0'; up = parents.get(up)) if (up === String(process.pid)) return true;
    return false;
  };
  return [...commands].filter(([pid, command]) => contentprocesses[engine](command) && below(pid)).map(([pid]) => pid);
}

// Resets the peak resident memory of the renderers (of `engine`), where
// the page and its worker run, and returns a function that tells in KiB
// how far the largest peak since then lies above the resident memory at
// the reset.
export function memorypeak(engine = 'chromium') {
  const resident = (pid, field) =>
    Number(new RegExp(`${field}:\\s+([0-9]+)`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const pids = renderers(engine);
  if (pids.length === 0) throw new Error('no renderer of this browser found');
  const start = new Map();
  for (const pid of pids) {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    start.set(pid, resident(pid, 'VmRSS'));
  }
  return () => Math.max(...pids.map((pid) => resident(pid, 'VmHWM') - start.get(pid)));
}

// Runs a native command; returns its status and output.
export function runnative(command, args, cwd) {
  const run = spawnSync(join(native, command), args, { cwd, maxBuffer: 1 << 30 });
  return { status: run.status, out: run.stdout, err: run.stderr.toString() };
}

// Unpacks a zip with Python's zipfile into `directory`; returns the names
// in it, whether each has the UTF-8 flag and its method, and each entry's
// sizes in the zip and unpacked.
export function unzip(zip, directory) {
  const script = 'import json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'bad = z.testzip()\n' +
    'z.extractall(sys.argv[2])\n' +
    'print(json.dumps({"bad": bad, "names": [[i.filename, bool(i.flag_bits & 0x800), i.compress_type]' +
    ' for i in z.infolist()], "sizes": [[i.compress_size, i.file_size] for i in z.infolist()]}))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, zip, directory]).toString());
}

// The names and sizes of a zip's entries, its data unread.
export function listzip(zip) {
  const script = 'import json, sys, zipfile\n' +
    'print(json.dumps([[i.filename, i.file_size] for i in zipfile.ZipFile(sys.argv[1]).infolist()]))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, zip], { maxBuffer: 1 << 30 }).toString());
}

// The differences between two trees, as diff -r tells them; '' when the
// same.
export function difftrees(a, b) {
  const run = spawnSync('diff', ['-r', a, b]);
  return run.stdout.toString() + run.stderr.toString();
}

// Archive bytes, field by field, big-endian: the header, entries, data.
export class archivebytes {
  constructor() {
    this.parts = [];
  }

  header(hdrword = 0, hdrlong = 0) {
    const field = Buffer.alloc(6);
    field.writeInt16BE(hdrword, 0);
    field.writeInt32BE(hdrlong, 2);
    this.parts.push(field);
    return this;
  }

  // A name is text (stored as UTF-8) or bytes; one of 256 bytes fills the
  // field with no NUL.
  entry(name, size, kind) {
    const field = Buffer.alloc(262);
    Buffer.from(name).copy(field, 0, 0, 256);
    field.writeInt32BE(size, 256);
    field.writeInt16BE(kind, 260);
    this.parts.push(field);
    return this;
  }

  file(name, data) {
    const bytes = Buffer.from(data);
    this.entry(name, bytes.length, 0);
    this.parts.push(bytes);
    return this;
  }

  directory(name, size = 0) {
    return this.entry(name, size, 1);
  }

  raw(data) {
    this.parts.push(Buffer.from(data));
    return this;
  }

  bytes() {
    return Buffer.concat(this.parts);
  }
}

// An archive of 100,051 entries: 50 directories of 1,000 empty files, and
// one directory of 50,000 files of a byte.
export function hundredthousand() {
  const bytes = new archivebytes().header();
  for (let d = 0; d < 50; d++) {
    bytes.directory(`d${d}`);
    for (let f = 0; f < 1000; f++) bytes.file(`d${d}/f${f}`, '');
  }
  bytes.directory('wide');
  for (let f = 0; f < 50000; f++) bytes.file(`wide/${String(f).padStart(5, '0')}`, 'x');
  return bytes.bytes();
}

// Bytes that differ from one position to the next, from a seed.
export function variedbytes(size, seed = 12345) {
  const bytes = Buffer.alloc(size);
  let state = seed >>> 0;
  for (let i = 0; i < size; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

export function writearchive(directory, name, bytes) {
  const path = join(directory, name);
  writeFileSync(path, bytes);
  return path;
}

// Changes `path` on the disk with `change`, then gives it back its
// modification time to the nanosecond (touch -r), so that the browser still
// reads the File it holds, of the same size, and reads what is there now.
export function timekept(path, change) {
  const reference = `${path}.time`;
  writeFileSync(reference, '');
  execFileSync('touch', ['-r', path, reference]);
  change(path);
  execFileSync('touch', ['-r', reference, path]);
  rmSync(reference);
}
