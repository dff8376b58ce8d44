// A zip past 4 GiB, of data and of offsets: a sparse archive on disk (two
// files of 2 GiB - 1 and one of 300 MiB, each with marked bytes, then a
// small file), zipped stored in the page, then read by 7z t, unzip -t,
// bsdtar, Python's zipfile and zipcheck.py (ziptools.mjs), and the marked
// bytes read back with Python. Then a zip whose offsets pass 4 GiB where
// the archive's do not, as ISO-8859-1 names take twice their bytes once
// decoded, and one of whose local headers starts at 0xFFFFFFFF exactly:
// each entry from there on needs ZIP64 (version 45 in its local header
// and its central record, its offset in the central record's ZIP64 field).
// The first in the engine KOLVATRA_ENGINE names (engines.mjs: chromium,
// firefox or webkit, the last under xvfb-run), the second in Chromium.
// Not one of ctest's tests (it writes about 13 GiB in Chromium, 9 GiB in
// the others): .ci/run runs it as a stage per engine, which
// KOLVATRA_SKIP_ZIP64=1 skips.
//
//   node web/tests/zip64.mjs     with the environment ctest gives the tests
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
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

// Opens `archive` in the page, then saves its stored zip at `out`.
async function zipped(page, archive, out) {
  await page.setfiles('#archive', [archive]);
  await waitfor(page, `document.querySelector('#status[data-status]') !== null && document.getElementById('job').hidden`);
  await saved(page, () => click(page, '#zip'), out);
  return { path: out };
}

// Each entry of a zip as Python reads its records: [name, offset of its
// local header (from the ZIP64 field where the record says 0xFFFFFFFF),
// version needed in the central record, in the local header].
function ziprecords(zip) {
  const script = 'import json, struct, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'f = open(sys.argv[1], "rb")\n' +
    'out = []\n' +
    'for i in z.infolist():\n' +
    '    f.seek(i.header_offset)\n' +
    '    local = f.read(6)\n' +
    '    out.append([i.filename, i.header_offset, i.extract_version, struct.unpack("<H", local[4:6])[0]])\n' +
    'print(json.dumps(out))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, zip], { maxBuffer: 1 << 30 }).toString());
}

// Names of ISO-8859-1 bytes (0xE9, two bytes once decoded): a directory
// of 127 and files of 124 in it, 499 bytes a name in the zip, 252 in the
// archive.
const latin1dir = Buffer.alloc(127, 0xe9);
const latin1file = (index) => Buffer.concat([latin1dir, Buffer.from('/'), Buffer.alloc(120, 0xe9),
                                              Buffer.from(String(index).padStart(4, '0'))]);

// Writes an archive of 'first' (`first` bytes), 'second' (`second`
// bytes), both sparse, then the directory and `files` empty files of long
// names.
function longnamesarchive(at, first, second, files) {
  const out = openSync(at, 'w');
  let offset = 0;
  const write = (bytes) => {
    writeSync(out, bytes, 0, bytes.length, offset);
    offset += bytes.length;
  };
  const header = (name, size, kind) => {
    const field = Buffer.alloc(262);
    Buffer.from(name).copy(field);
    field.writeInt32BE(size, 256);
    field.writeInt16BE(kind, 260);
    write(field);
  };
  write(Buffer.alloc(6));
  header('first', first, 0);
  offset += first;
  header('second', second, 0);
  offset += second;
  header(latin1dir, 0, 1);
  for (let index = 0; index < files; index++) header(latin1file(index), 0, 0);
  closeSync(out);
  return offset;
}

// The zip whose offsets pass 4 GiB before the archive's do. Its layout is
// taken from a small zip of the same entries first: each header's bytes
// in the page's zip, so that 'second' can be sized to put the local header
// of file `exact` at 0xFFFFFFFF.
async function longnames(page) {
  const files = 4000;
  const exact = 3000;
  const small = join(directory, 'small.qvr');
  longnamesarchive(small, 3, 3, 2);
  const smallzip = await zipped(page, small, join(directory, 'small.zip'));
  const offsets = ziprecords(smallzip.path).map(([, offset]) => offset);
  rmSync(smallzip.path);
  rmSync(small);
  const [, second, dir, file0, file1] = offsets;
  const headerbefore = second - 3; // first's local header
  const secondheader = dir - second - 3;
  const dirheader = file0 - dir;
  const fileheader = file1 - file0;
  const size = 0xffffffff - (headerbefore + 2 ** 31 - 1 + secondheader + dirheader + exact * fileheader);
  const archivebytes = longnamesarchive(path, 2 ** 31 - 1, size, files);
  assert.ok(archivebytes < 0xffffffff, `the archive's offsets pass 4 GiB: ${archivebytes} bytes`);
  assert.equal(statSync(path).size, archivebytes);

  const zip = await zipped(page, path, join(directory, 'long.zip'));
  assert.equal(zipfaults(zip.path), '');
  const records = ziprecords(zip.path);
  assert.equal(records.length, files + 3);
  assert.equal(records[3 + exact][1], 0xffffffff, 'the local header of that file starts at 0xFFFFFFFF');
  for (const [name, offset, central, local] of records) {
    assert.equal(local, central, `${name} at ${offset}: the version needed differs`);
    assert.equal(central >= 45, offset >= 0xffffffff, `${name} at ${offset}: version ${central}`);
  }
  console.log(`zip64: ${engine}: ${files} names of ISO-8859-1 take the zip's offsets past 4 GiB (the archive ends at ` +
              `${archivebytes}); from the header at 0xFFFFFFFF on, each entry says ZIP64 in both its records`);
  rmSync(zip.path);
}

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
  rmSync(path);

  // The long names' layout is the zip writer's own, the same script in
  // every engine, where only the reads of the File differ, which the zip
  // above covers in each: the long names' zip runs in Chromium alone.
  if (engine === 'chromium') await longnames(page);
} finally {
  await session.stop();
  for (const done of cleanup) await done();
}
