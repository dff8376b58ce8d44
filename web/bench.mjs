// The page's speed, in Debian's chromium, then a column per engine
// (chromium, firefox-esr, WebKitGTK): figures printed side by side, nothing
// judged.
//
//   xvfb-run -a node web/bench.mjs [ROUNDS] [--million] [--mixed] [--nozip] [--names]
//                      [--namelength=N]
//                                               after cmake --workflow --preset
//                                               web and ctest --preset web (the
//                                               native build); ROUNDS 0 and
//                                               --million: that part alone;
//                                               --mixed: the mixed workload's
//                                               zips and folder alone;
//                                               --nozip: no zip of the 100,000
//                                               and the million entries;
//                                               --names: the names' part alone;
//                                               --namelength=N: the million's
//                                               file names N bytes long
//
// - the large workload's archive (6 files of 160 MiB): the time from choosing
//   it to its listing shown, beside kolvatra-list's own time for it;
// - the mixed workload (8,000 files, about 300 MiB): "Download all as zip",
//   stored and deflated, and the extraction into a folder (the
//   origin-private file system of a browser profile on disk), each beside
//   its mark: the stored zip and the extraction beside reading the same
//   File once in the same page (File.arrayBuffer(), the faster of a read
//   before the jobs and one after: a read after them alone can take twice
//   as long, among the garbage they leave); the deflated zip beside 7-Zip's
//   (7z a -tzip -mx=5 -mmt=on) of the same tree on the same machine; the
//   extraction also beside the API's own floor: the same directories and
//   files, of the same names and sizes, written from memory in the same
//   worker through the same API with as many writes in flight; and the
//   walk the extraction ends with, that checks the archive still reads as
//   it did, timed alone (a part of its time; the zips check each file's
//   header as they read it instead);
// - a sparse archive of 4.6 GiB (two files of 2 GiB - 1, one of 600 MiB, a
//   small one): the time to its listing, beside kolvatra-list's;
// - 100,000 entries (50 directories of 1,000 empty files, one of 50,000
//   files of a byte): the time to the listing and to the tree, the longest
//   task of the page while it opens (up to the listing and the tree
//   painted), the renderer's peak, and per entry beyond the listing's own
//   text; and the zip, with the renderer's peak from the choice of the
//   archive to the zip's end, the opening's memory and the zip's together;
// - with --names: 100,000 files (100 directories of 1,000) whose names are
//   100 bytes of ASCII, and the same with 100 bytes of ISO-8859-1 (0xE9,
//   no UTF-8): the time to the listing and to the tree of each, side by
//   side, beside kolvatra-list's own time;
// - in each engine, from file:// (where WebKit's worker reads through the
//   page): the sparse archive's listing, the mixed workload's zips beside
//   one read of its File and 7-Zip's, and the 100,000 entries' renderer
//   peak per entry beyond the listing's text (with --mixed, the mixed
//   workload's zips alone; WebKit's column only with a display, as
//   xvfb-run gives);
// - with --million, once: 1,001,000 entries (1,000 directories of 1,000
//   files of 8 bytes) opened, listed and zipped, the same figures, and the
//   entries of the zip counted by Python's zipfile (the tab did not crash);
//   with --namelength=N each file's name (its directory's included) is N
//   bytes long, padded with ASCII; and the worker's WebAssembly memory
//   once the million is opened;
//   a renderer past `millionlimit` ends that part, said so, before it takes
//   the machine's memory from everything else on it.
// "Download all as zip" is clicked by its id: Playwright's text selector
// reads the text of the whole page, which lays out every line of a long
// listing (1.4 GiB more for a million lines), as no user's click does.
// Memory is the peak resident memory of the page's renderers (where its
// worker runs) above what they held before the job. Each figure is the
// median of ROUNDS rounds (default 5); the workloads' archives are made by
// bench/maketree and the native kolvatra-pack, the others here.
import { spawnSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = dirname(dirname(fileURLToPath(import.meta.url)));
const build = join(top, 'build', 'web');
process.env.KOLVATRA_PAGE ||= join(build, 'kolvatra.html');
process.env.KOLVATRA_NATIVE ||= join(build, 'native');
process.env.KOLVATRA_MODULES ||= join(build, 'web', 'node_modules');
// The folder extraction needs the page served (the origin-private file
// system); the rest is the same from either origin.
process.env.KOLVATRA_ORIGIN = 'http';
const { download, listzip, memorypeak, open, loadarchive, startbrowser } = await import('./tests/support.mjs');
const { click, openpage, saved, startengine, waitfor } = await import('./tests/engines.mjs');
const require = createRequire(join(process.env.KOLVATRA_MODULES, 'playwright-core', 'package.json'));
const { chromium } = require('playwright-core');

const rounds = Number(process.argv.slice(2).find((argument) => /^[0-9]+$/.test(argument)) || 5);
const million = process.argv.includes('--million');
const mixedonly = process.argv.includes('--mixed');
const zips = !process.argv.includes('--nozip');
const namesonly = process.argv.includes('--names');
const namelength = Number(process.argv.find((argument) => argument.startsWith('--namelength='))?.slice(13) || 0);
const native = process.env.KOLVATRA_NATIVE;
const millionlimit = 8 * 1024 * 1024; // KiB

function run(command, args, cwd) {
  const result = spawnSync(command, args, { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: status ${result.status}`);
}

// Milliseconds that `command` takes.
function timed(command, args, cwd) {
  const start = performance.now();
  run(command, args, cwd);
  return performance.now() - start;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The workload's tree made by maketree and packed by kolvatra-pack; the
// tree is kept where `keep`.
function workload(scratch, name, keep = false) {
  const tree = join(scratch, name);
  run(join(native, 'bench', 'maketree'), [name, '1', '42', tree]);
  const archive = join(scratch, `${name}.qvr`);
  run(join(native, 'kolvatra-pack'), [archive, '.'], tree);
  if (!keep) rmSync(tree, { recursive: true });
  return archive;
}

// 7-Zip's deflated zip of the mixed workload's tree, on every core.
function sevenzip() {
  const zip = join(scratch, 'mixed.7z.zip');
  rmSync(zip, { force: true });
  const ms = timed('7z', ['a', '-tzip', '-mx=5', '-mmt=on', zip, '.'], join(scratch, 'mixed'));
  rmSync(zip);
  return ms;
}

// An archive written field by field at `path`: `entries` gives [name, size,
// kind, data] in order, data a Buffer or null for `size` bytes left sparse.
function writeentries(path, entries) {
  const fd = openSync(path, 'w');
  let position = 0;
  let pending = [Buffer.alloc(6)];
  let pendingbytes = 6;
  const flush = () => {
    const bytes = Buffer.concat(pending);
    writeSync(fd, bytes, 0, bytes.length, position);
    position += bytes.length;
    pending = [];
    pendingbytes = 0;
  };
  for (const [name, size, kind, data] of entries) {
    const field = Buffer.alloc(262);
    if (Buffer.isBuffer(name)) name.copy(field);
    else field.write(name);
    field.writeInt32BE(size, 256);
    field.writeInt16BE(kind, 260);
    pending.push(field);
    pendingbytes += field.length;
    if (data) {
      pending.push(data);
      pendingbytes += data.length;
    } else if (size > 0) {
      flush();
      position += size;
    }
    if (pendingbytes >= 1 << 24) flush();
  }
  flush();
  closeSync(fd);
  return path;
}

function* sparseentries() {
  yield ['first', 2 ** 31 - 1, 0, null];
  yield ['second', 2 ** 31 - 1, 0, null];
  yield ['third', 600 * 1024 * 1024, 0, null];
  yield ['small', 5, 0, Buffer.from('small')];
}

function* hundredthousandentries() {
  for (let d = 0; d < 50; d++) {
    yield [`d${d}`, 0, 1, null];
    for (let f = 0; f < 1000; f++) yield [`d${d}/f${f}`, 0, 0, null];
  }
  yield ['wide', 0, 1, null];
  for (let f = 0; f < 50000; f++) yield [`wide/${String(f).padStart(5, '0')}`, 1, 0, Buffer.from('x')];
}

function* millionentries() {
  const data = Buffer.from('8 bytes\n');
  for (let d = 0; d < 1000; d++) {
    yield [`d${d}`, 0, 1, null];
    for (let f = 0; f < 1000; f++) yield [`d${d}/f${f}`.padEnd(namelength, '_'), data.length, 0, data];
  }
}

// 100,000 files of a byte whose last components are 100 bytes, `fill`
// after their number.
function* namedentries(fill) {
  for (let d = 0; d < 100; d++) {
    yield [`d${d}`, 0, 1, null];
    for (let f = 0; f < 1000; f++) {
      const name = Buffer.alloc(`d${d}/`.length + 100, fill);
      name.write(`d${d}/f${f}.`);
      yield [name, 1, 0, Buffer.from('x')];
    }
  }
}

const measured = (page, from, to) => page.evaluate(([start, end]) => {
  const duration = performance.measure('bench', start, end).duration;
  performance.clearMeasures();
  return duration;
}, [from, to]);

// Notes every long task of the page from now on.
const watchtasks = (page) => page.evaluate(() => {
  window.longtasks = [];
  new PerformanceObserver((list) => window.longtasks.push(...list.getEntries())).observe({ type: 'longtask' });
});

// Opens `archive`: the times to the listing and to the tree (its first
// entry shown, the job ended), the longest task between the choice and the
// listing and the tree laid out and painted (two frames after the tree),
// the renderer's peak, and the length of the listing's text.
async function opening(page, archive) {
  await watchtasks(page);
  const peak = memorypeak();
  await page.setInputFiles('#archive', archive);
  await page.waitForFunction(() => document.getElementById('status').hasAttribute('data-status') &&
                                   document.getElementById('job').hidden && document.querySelector('#tree li'),
                             null, { polling: 'raf', timeout: 1800000 });
  const tree = await page.evaluate(() =>
    performance.now() - performance.getEntriesByName('kolvatra-open').at(-1).startTime);
  const shown = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>
    done(performance.now())))));
  const listing = await measured(page, 'kolvatra-open', 'kolvatra-listed');
  const longest = await page.evaluate((end) => {
    const opened = performance.getEntriesByName('kolvatra-open').at(-1).startTime;
    return Math.max(0, ...window.longtasks.filter((task) => task.startTime >= opened && task.startTime < end)
      .map((task) => task.duration));
  }, shown);
  const kib = peak();
  const listingbytes = await page.evaluate(() => document.getElementById('listing').textContent.length);
  return { listing, tree, longest, kib, listingbytes, peak };
}

// The renderer's peak (`kib`) per entry beyond the listing's own text, in
// bytes.
const perentry = (kib, opened, entries) => (kib * 1024 - opened.listingbytes) / entries;

// The page's zip of the archive open, stored: its time, the renderer's
// peak (since `peak` was taken), and the zip's path. The page is closed,
// and the zip said to be stopped ({stopped: why, kib, ms}), once the
// renderer's peak passes `limit` KiB or the zip takes longer than `time` ms.
async function zipping(page, peak, limit = Infinity, time = 300000) {
  await page.setChecked('#deflate', false);
  const start = performance.now();
  let watch = null;
  const stop = new Promise((resolve) => {
    watch = setInterval(() => {
      if (peak() > limit) resolve({ stopped: 'the renderer passed the limit' });
      if (performance.now() - start > time) resolve({ stopped: `no zip in ${time / 1000} s` });
    }, 500);
  });
  try {
    const [ended] = await Promise.all([Promise.race([page.waitForEvent('download', { timeout: 0 }), stop]),
                                       page.click('#zip')]);
    if (ended.stopped) {
      const stopped = { ...ended, kib: peak(), ms: performance.now() - start };
      await page.context().close();
      return stopped;
    }
    return { ms: await measured(page, 'kolvatra-zip', 'kolvatra-zipped'), kib: peak(), path: await ended.path() };
  } finally {
    clearInterval(watch);
  }
}

// Reads the open File once in the page, whole.
const readonce = (page) => page.evaluate(async () => {
  const start = performance.now();
  const bytes = await document.getElementById('archive').files[0].arrayBuffer();
  return bytes.byteLength > 0 ? performance.now() - start : NaN;
});

// The worker's extraction of the open archive into the page's origin-private
// directory, emptied first: its time, and the answer's status.
const extracting = (page) => page.evaluate(async () => {
  const directory = await navigator.storage.getDirectory();
  for await (const name of directory.keys()) await directory.removeEntry(name, { recursive: true });
  const start = performance.now();
  const answer = await new Promise((resolve) => {
    worker.addEventListener('message', (event) => {
      if (event.data.type === 'extracted' || event.data.type === 'failed') resolve(event.data);
    });
    worker.postMessage({ type: 'extract', directory });
  });
  return { ms: performance.now() - start, status: answer.status, message: answer.message };
});

// The API's floor for the extraction: in the worker, into the page's
// origin-private directory, emptied first, the same directories and files
// as the open archive's tree, of the same names and sizes, their bytes
// from memory, with the folder's writes in flight (folderwriter.js:
// `folderinflight` small files at a time, a larger file alone); its time.
const floor = (page) => page.workers()[0].evaluate(async () => {
  const directory = await navigator.storage.getDirectory();
  for await (const name of directory.keys()) await directory.removeEntry(name, { recursive: true });
  const memory = new Uint8Array(16 * 1024 * 1024);
  const write = async (parent, entry) => {
    const writable = await (await parent.getFileHandle(entry.component, { create: true }))
      .createWritable({ keepExistingData: false });
    for (let at = 0; at < entry.size; at += memory.length)
      await writable.write(memory.subarray(0, Math.min(memory.length, entry.size - at)));
    await writable.close();
  };
  const start = performance.now();
  const directories = new Map();
  const inflight = new Set();
  for (const [index, entry] of treeentries()) {
    const parent = entry.parent < 0 ? directory : directories.get(entry.parent);
    if (entry.directory) {
      await Promise.all(inflight);
      directories.set(index, await parent.getDirectoryHandle(entry.component, { create: true }));
    } else if (entry.size <= foldersmall) {
      if (inflight.size >= folderinflight) await Promise.race(inflight);
      const done = write(parent, entry).then(() => inflight.delete(done));
      inflight.add(done);
    } else {
      await Promise.all(inflight);
      await write(parent, entry);
    }
  }
  await Promise.all(inflight);
  return performance.now() - start;
});

// The same page from file:// in each engine (tests/engines.mjs), where
// WebKit's worker reads through the page: `rounds` rounds of the sparse
// archive's listing, the mixed workload's zips beside one read of its File,
// and the 100,000 entries' renderer peak per entry beyond the listing's
// text; each figure's median.
async function engineround(name) {
  const session = await startengine(name);
  const figures = {};
  const note = (what, value) => (figures[what] ||= []).push(value);
  const url = `file://${process.env.KOLVATRA_PAGE}`;
  const between = (page, from, to) => page.evaluate(`(() => {
    const duration = performance.measure('bench', '${from}', '${to}').duration;
    performance.clearMeasures();
    return duration;
  })()`);
  const load = async (page, path) => {
    await page.setfiles('#archive', [path]);
    await waitfor(page, `document.querySelector('#status[data-status]') !== null && document.getElementById('job').hidden`,
                  1800000);
  };
  try {
    for (let round = 0; round < rounds; round++) {
      let page = await openpage(session, url);
      if (!mixedonly) {
        await load(page, sparse);
        note('sparselisted', await between(page, 'kolvatra-open', 'kolvatra-listed'));
      }
      await load(page, mixed);
      note('whole', await page.evaluate(`(async () => {
        const start = performance.now();
        await document.getElementById('archive').files[0].arrayBuffer();
        return performance.now() - start;
      })()`));
      for (const deflate of [false, true]) {
        await page.evaluate(`document.getElementById('deflate').checked = ${deflate}`);
        await saved(page, () => click(page, '#zip'), null);
        note(deflate ? 'deflated' : 'stored', await between(page, 'kolvatra-zip', 'kolvatra-zipped'));
      }
      await page.close();
      if (mixedonly) continue;
      // In a browser of its own: WebKit keeps one web process from page
      // to page, whose memory the jobs before would hide.
      const fresh = await startengine(name);
      try {
        page = await openpage(fresh, url);
        const peak = memorypeak(name);
        await load(page, hundredthousand);
        const listingbytes = await page.evaluate(`document.getElementById('listing').textContent.length`);
        note('manyperentry', (peak() * 1024 - listingbytes) / 100051);
      } finally {
        await fresh.stop();
      }
    }
  } finally {
    await session.stop();
  }
  return Object.fromEntries(Object.entries(figures).map(([what, values]) => [what, median(values)]));
}
const enginefigures = {};

run('cmake', ['--build', native, '--target', 'maketree', 'kolvatra-pack', 'kolvatra-list']);
const scratch = join(build, 'bench');
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch);
// The workloads of the rounds, made only for them.
const workloads = rounds > 0 && !namesonly;
const large = workloads ? workload(scratch, 'large') : null;
const mixed = workloads ? workload(scratch, 'mixed', true) : null;
const sparse = workloads ? writeentries(join(scratch, 'sparse.qvr'), sparseentries()) : null;
const hundredthousand = workloads ? writeentries(join(scratch, 'many.qvr'), hundredthousandentries()) : null;
const named = namesonly ? [['ascii', 0x65], ['latin1', 0xe9]].map(([name, fill]) =>
  [name, writeentries(join(scratch, `${name}.qvr`), namedentries(fill))]) : [];

const session = await startbrowser();
const profile = mkdtempSync(join(scratch, 'profile-'));
const ondisk = await chromium.launchPersistentContext(profile, { executablePath: process.env.KOLVATRA_CHROMIUM ||
                                                                '/usr/bin/chromium' });
const t = { after: () => {} };
const figures = {};
const note = (name, value) => (figures[name] ||= []).push(value);
let heap = 0;
let millionfigures = null;
try {
  for (let round = 0; round < rounds && namesonly; round++) {
    for (const [name, path] of named) {
      const page = await open(t, session);
      const opened = await opening(page, path);
      note(`${name}listed`, opened.listing);
      note(`${name}tree`, opened.tree);
      note(`${name}native`, timed(join(native, 'kolvatra-list'), [path], scratch));
      await page.context().close();
    }
  }
  for (let round = 0; round < rounds && !namesonly; round++) {
    let page = await open(t, session);
    let peak = memorypeak();
    if (!mixedonly) {
      await loadarchive(page, large);
      note('largelisted', await measured(page, 'kolvatra-open', 'kolvatra-listed'));
      note('largelistedkib', peak());
      note('largenative', timed(join(native, 'kolvatra-list'), [large], scratch));
    }

    await loadarchive(page, mixed);
    const wholebefore = await readonce(page);
    for (const deflate of [false, true]) {
      await page.setChecked('#deflate', deflate);
      peak = memorypeak();
      await download(page, () => page.click('#zip'));
      note(deflate ? 'deflated' : 'stored', await measured(page, 'kolvatra-zip', 'kolvatra-zipped'));
      note(deflate ? 'deflatedkib' : 'storedkib', peak());
    }
    note('sevenzip', sevenzip());
    peak = memorypeak();
    note('whole', Math.min(wholebefore, await readonce(page)));
    note('wholekib', peak());
    const [worker] = page.workers();
    heap = Math.max(heap, await worker.evaluate(() => HEAPU8.length));
    note('walk', await worker.evaluate(async () => {
      const start = performance.now();
      await readsasopened();
      return performance.now() - start;
    }));

    if (!mixedonly) {
      const sparseopened = await opening(page, sparse);
      note('sparselisted', sparseopened.listing);
      note('sparsenative', timed(join(native, 'kolvatra-list'), [sparse], scratch));
    }
    await page.context().close();

    if (!mixedonly) {
      page = await open(t, session);
      const many = await opening(page, hundredthousand);
      note('manylisted', many.listing);
      note('manytree', many.tree);
      note('manylongest', many.longest);
      note('manykib', many.kib);
      note('manyperentry', perentry(many.kib, many, 100051));
      if (zips) {
        const manyzip = await zipping(page, many.peak);
        note('manyzip', manyzip.ms);
        note('manyzipkib', manyzip.kib);
        note('manyzipperentry', perentry(manyzip.kib, many, 100051));
      }
      await page.context().close();
    }

    page = await ondisk.newPage();
    await page.goto(session.url);
    await loadarchive(page, mixed);
    const extractwholebefore = await readonce(page);
    peak = memorypeak();
    const extracted = await extracting(page);
    if (extracted.status !== 0) throw new Error(`the extraction ended with ${extracted.status} ${extracted.message}`);
    note('extracted', extracted.ms);
    note('extractedkib', peak());
    note('extractfloor', await floor(page));
    note('extractwhole', Math.min(extractwholebefore, await readonce(page)));
    await page.close();
  }

  if (million) {
    const path = writeentries(join(scratch, 'million.qvr'), millionentries());
    const page = await open(t, session);
    let crashed = false;
    page.on('crash', () => {
      crashed = true;
    });
    const opened = await opening(page, path);
    const module = await page.pageworker.evaluate(() => HEAPU8.length);
    console.log(`1,001,000 entries opened: listing ${opened.listing.toFixed(0)} ms, tree ` +
                `${opened.tree.toFixed(0)} ms, longest task ${opened.longest.toFixed(0)} ms, renderer ` +
                `${(opened.kib / 1024).toFixed(0)} MiB`);
    const zip = zips ? await zipping(page, opened.peak, millionlimit, 1200000) : null;
    // Counted once the zip is made: the lines split take memory of their own.
    const listinglines = zip?.stopped ? 0 :
      await page.evaluate(() => document.getElementById('listing').textContent.split('\n').length);
    const zipped = !zip || zip.stopped ? 0 : listzip(zip.path).length;
    millionfigures = { ...opened, module, perentry: perentry(opened.kib, opened, 1001000), zip, zipped, listinglines,
                       crashed };
    if (!zip?.stopped) await page.context().close();
    rmSync(path);
  }

  if (rounds > 0 && !namesonly) {
    await ondisk.close();
    await session.stop();
    for (const engine of ['chromium', 'firefox', 'webkit']) {
      if (engine === 'webkit' && !process.env.DISPLAY) continue;
      enginefigures[engine] = await engineround(engine);
    }
  }
} finally {
  await ondisk.close().catch(() => {});
  await session.stop().catch(() => {});
  rmSync(scratch, { recursive: true, force: true });
}

const ms = (value) => `${value.toFixed(0).padStart(7)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(0).padStart(6)} MiB`;
const m = (name) => median(figures[name]);
const line = (what, time, kib) =>
  console.log(`${what.padEnd(52)}${ms(time)}${kib === undefined ? '' : `  ${mib(kib)}`}`);
if (rounds > 0 && namesonly) {
  console.log(`kolvatra.html in chromium, median of ${rounds} rounds`);
  for (const [name, what] of [['ascii', 'ASCII'], ['latin1', 'ISO-8859-1']]) {
    line(`${what} names, 100,000 of 100 bytes: listing`, m(`${name}listed`));
    line(`  to the tree`, m(`${name}tree`));
    line(`  native kolvatra-list`, m(`${name}native`));
  }
  console.log(`  ISO-8859-1 / ASCII: listing ${(m('latin1listed') / m('asciilisted')).toFixed(2)}x, ` +
              `tree ${(m('latin1tree') / m('asciitree')).toFixed(2)}x`);
} else if (rounds > 0) {
  console.log(`kolvatra.html in chromium, median of ${rounds} rounds`);
  console.log(`${''.padEnd(52)}      time  renderer peak above start`);
  if (!mixedonly) {
    line('large (960 MiB, 6 entries): to the listing', m('largelisted'), m('largelistedkib'));
    line('large: native kolvatra-list', m('largenative'));
  }
  line('mixed (300 MiB, 8,000 files): zip, stored', m('stored'), m('storedkib'));
  line('mixed: File.arrayBuffer() in the same page', m('whole'), m('wholekib'));
  console.log(`  stored zip / reading the File once: ${(m('stored') / m('whole')).toFixed(2)}x (at most 2x wanted)`);
  line('mixed: of the folder\'s job, the walk that checks it', m('walk'));
  line('mixed: zip, deflated', m('deflated'), m('deflatedkib'));
  line('mixed: 7z a -tzip -mx=5 -mmt=on of its tree', m('sevenzip'));
  console.log(`  deflated zip / 7-Zip's: ${(m('deflated') / m('sevenzip')).toFixed(2)}x (at most 1x wanted)`);
  line('mixed: extracted to a folder (profile on disk)', m('extracted'), m('extractedkib'));
  line('mixed: File.arrayBuffer() in that page', m('extractwhole'));
  console.log(`  extraction / reading the File once: ${(m('extracted') / m('extractwhole')).toFixed(2)}x`);
  line('mixed: its files written from memory, same API', m('extractfloor'));
  console.log(`  extraction / the API's floor: ${(m('extracted') / m('extractfloor')).toFixed(2)}x (at most 1.5x wanted)`);
  if (!mixedonly) {
    line('sparse (4.6 GiB, 4 files): to the listing', m('sparselisted'));
    line('sparse: native kolvatra-list', m('sparsenative'));
    line('100,000 entries: to the listing', m('manylisted'), m('manykib'));
    line('100,000 entries: to the tree', m('manytree'));
    line('100,000 entries: the longest task while opening', m('manylongest'));
    if (zips) line('100,000 entries: zip, stored (peak: opening and zip)', m('manyzip'), m('manyzipkib'));
    console.log(`  renderer peak per entry, opening: ${(m('manykib') * 1024 / 100051).toFixed(0)} bytes, ` +
                `${m('manyperentry').toFixed(0)} beyond the listing's text (under 1,024 wanted)` +
                (zips ? `; opening and zipping: ${m('manyzipperentry').toFixed(0)} beyond the listing's text` : ''));
  }
  console.log(`the worker's WebAssembly memory at most: ${(heap / 1048576).toFixed(0)} MiB`);
}
if (millionfigures) {
  const f = millionfigures;
  console.log('1,001,000 entries, once:');
  line('  to the listing', f.listing, f.kib);
  line('  to the tree', f.tree);
  line('  the longest task while opening', f.longest);
  console.log(`  the worker's WebAssembly memory once opened: ${(f.module / 1048576).toFixed(0)} MiB`);
  const { zip } = f;
  if (zip?.stopped) console.log(`  zip, stored: STOPPED (${zip.stopped}) after ${ms(zip.ms)}, the renderer ` +
                                `${mib(zip.kib)} above its start`);
  else if (zip) line('  zip, stored (peak: opening and zip)', zip.ms, zip.kib);
  console.log(`  listing lines shown: ${f.listinglines}; ` +
              (zip ? `entries in the zip (Python's zipfile): ${f.zipped}; ` : '') +
              `the tab ${f.crashed ? 'CRASHED' : zip?.stopped ? 'was closed by the bench' : 'did not crash'}`);
  console.log(`  renderer peak per entry, opening: ${(f.kib * 1024 / 1001000).toFixed(0)} bytes, ` +
              `${f.perentry.toFixed(0)} beyond the listing's text (under 1,024 wanted)` +
              (zip ? `; opening and zipping: ${perentry(zip.kib, f, 1001000).toFixed(0)} beyond the listing's text` +
                     `${zip.stopped ? ' when stopped' : ''}` : ''));
}
const engines = Object.keys(enginefigures);
if (engines.length > 0) {
  console.log(`kolvatra.html from file:// in each engine, median of ${rounds} rounds` +
              (process.env.DISPLAY ? '' : ' (WebKit needs a display: xvfb-run -a node web/bench.mjs)'));
  console.log(`${''.padEnd(52)}${engines.map((engine) => engine.padStart(12)).join('')}`);
  const row = (what, name, format) =>
    console.log(`${what.padEnd(52)}${engines.map((engine) => format(enginefigures[engine][name]).padStart(12)).join('')}`);
  const time = (value) => `${value.toFixed(0)} ms`;
  if (!mixedonly) row('sparse (4.6 GiB, 4 files): to the listing', 'sparselisted', time);
  row('mixed (300 MiB, 8,000 files): zip, stored', 'stored', time);
  row('mixed: File.arrayBuffer() in the same page', 'whole', time);
  const ratio = (what, of, by) => console.log(`${what.padEnd(52)}${engines.map((engine) =>
    ((enginefigures[engine][of] / (by === 'sevenzip' ? m('sevenzip') : enginefigures[engine][by])).toFixed(2) + 'x')
      .padStart(12)).join('')}`);
  ratio('  stored zip / reading the File once', 'stored', 'whole');
  row('mixed: zip, deflated', 'deflated', time);
  console.log(`${'mixed: 7z a -tzip -mx=5 -mmt=on (above)'.padEnd(52)}${engines.map(() => time(m('sevenzip'))
    .padStart(12)).join('')}`);
  ratio('  deflated zip / 7-Zip\'s', 'deflated', 'sevenzip');
  if (!mixedonly) row('100,000 entries: renderer peak per entry (bytes)', 'manyperentry', (value) => value.toFixed(0));
}
