// A zip past 4 GiB, of data and of offsets: a sparse archive on disk (two
// files of 2 GiB - 1 and one of 300 MiB, each with marked bytes, then a
// small file), zipped stored in the page, then read by 7z t, unzip -t,
// bsdtar, Python's zipfile and zipcheck.py (ziptools.mjs), and the marked
// bytes read back with Python, in the engine KOLVATRA_ENGINE names
// (engines.mjs: chromium, firefox or webkit, the last under xvfb-run). Not
// one of ctest's tests (it writes about 9 GiB): .ci/run runs it as a stage
// per engine, which KOLVATRA_SKIP_ZIP64=1 skips.
//
//   node web/tests/zip64.mjs     with the environment ctest gives the tests
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { click, engine, openpage, saved, startengine, waitfor } from './engines.mjs';
import { pagefile, scratch } from './support.mjs';
import { zipfaults } from './ziptools.mjs';

const cleanup = [];
const t = { after: (done) => cleanup.push(done) };
const directory = scratch(t);
const path = join(directory, 'large.qvr');
const mark = (entry, at) => Buffer.from(`mark ${entry} at ${at}.`);
const files = [['first', 2 ** 31 - 1], ['second', 2 ** 31 - 1], ['third', 300 * 1024 * 1024]];

const fd = openSync(path, 'w');
let position = 0;
const put = (bytes) => {
  writeSync(fd, bytes, 0, bytes.length, position);
  position += bytes.length;
};
const entry = (name, size) => {
  const field = Buffer.alloc(262);
  field.write(name);
  field.writeInt32BE(size, 256);
  put(field);
};
put(Buffer.alloc(6));
const marks = [];
for (const [name, size] of files) {
  entry(name, size);
  // The last mark ends before the file does (a mark is at most 26 bytes).
  for (const at of [0, Math.floor(size / 2), size - 32]) {
    marks.push([name, at, mark(name, at).toString()]);
    writeSync(fd, mark(name, at), 0, mark(name, at).length, position + at);
  }
  position += size;
}
entry('small', 5);
put(Buffer.from('small'));
closeSync(fd);

const session = await startengine();
try {
  const page = await openpage(session, `file://${pagefile}`);
  const started = performance.now();
  await page.setfiles('#archive', [path]);
  await waitfor(page, `document.querySelector('#status[data-status]') !== null && document.getElementById('job').hidden`);
  const zip = { path: join(directory, 'large.zip') };
  await saved(page, () => click(page, '#zip'), zip.path);
  console.log(`zip64: ${engine} zipped and handed back ${(position / 2 ** 30).toFixed(2)} GiB in ${((performance.now() - started) / 1000).toFixed(0)} s`);
  assert.equal(zipfaults(zip.path), '');
  const script = 'import json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'out = []\n' +
    'for name, at, text in json.loads(sys.argv[2]):\n' +
    '    with z.open(name) as f:\n' +
    '        f.seek(at)\n' +
    '        out.append(f.read(len(text)).decode())\n' +
    'print(json.dumps([[i.filename, i.file_size] for i in z.infolist()] + out))\n';
  const read = JSON.parse(execFileSync('python3', ['-c', script, zip.path, JSON.stringify(marks)]).toString());
  assert.deepEqual(read.slice(0, 4), [...files, ['small', 5]]);
  assert.deepEqual(read.slice(4), marks.map(([, , text]) => text));
  console.log(`zip64: ${engine}'s zip: 7z t, unzip -t, bsdtar, Python and zipcheck read it without a word; the marked bytes are there`);
  rmSync(zip.path);
} finally {
  await session.stop();
  for (const done of cleanup) await done();
}
