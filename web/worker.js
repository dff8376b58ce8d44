// The page's worker: runs the system's own code (webtree.cpp and webpack.cpp, compiled
// to WebAssembly and following this script) on the File the user chose,
// read lazily through WORKERFS one slice at a time, and makes the zips and
// archives the page hands out. Every job runs to its end in one go; the
// page cancels one by ending the worker.
'use strict';

// Fates, as webtree.cpp hands them over.
const fatemade = 0;
const faterefused = 1;
// One more of the page's own: a file whose name reads as another's once
// decoded, which the zip cannot hold twice.
const fatesamename = 6;

// Where the standard output and error of the code go, line by line.
const output = { out: [], err: [] };
// The File open.
let archive = null;
// Its file and directory entries by their index in the walk. Of the
// entries whose name or size is refused only the first few are kept, so
// that a flood of them holds no memory; the messages tell of each.
let entries = new Map();
let walked = 0;
let refused = 0;
const refusedkept = 1000;

// kolvatra-list gives kolvatra's line for a directory that no file system
// can make, with the system's reason. The page's C library words the reason
// for a name too long otherwise than the GNU C library the commands run
// with; the page shows the commands' words.
const reasons = new Map([['mkdir: Filename too long', 'mkdir: File name too long']]);

var Module = {
  print: (line) => output.out.push(line),
  printErr: (line) => output.err.push(reasons.get(line) ?? line),
  onentry: (name, resolved, kind, offset, size, held, fate) => {
    const index = walked++;
    if (fate === faterefused && refused++ >= refusedkept) return;
    entries.set(index, { name, resolved, kind, offset, size, held, fate });
  },
  onfate: (index, fate) => {
    entries.get(index).fate = fate;
  },
  onRuntimeInitialized: () => {
    setupfs();
    setupdevice();
    postMessage({ type: 'ready' });
  },
};

// Progress of the job running, posted at most every tenth of a second.
let progress = { job: '', done: 0, total: 0, posted: 0 };

function startprogress(job, total) {
  progress = { job, done: 0, total, posted: 0 };
  postMessage({ type: 'progress', job, done: 0, total });
}

function advance(done) {
  progress.done = done;
  const now = performance.now();
  if (now - progress.posted >= 100) {
    progress.posted = now;
    postMessage({ type: 'progress', job: progress.job, done, total: progress.total });
  }
}

// Every read of a File goes through here. A File that can no longer be
// read (changed or gone on the disk) is a read error for the code, as a
// failing disk is for the commands.
function readfile(blob, start, end) {
  try {
    return new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(start, end)));
  } catch (error) {
    throw new FS.ErrnoError(29 /* EIO */);
  }
}

let workerfs = null;

// Each read of a File crosses to the browser and back, which can take
// milliseconds on a busy machine, so small reads are served from one read
// ahead of a MiB.
const readahead = 1024 * 1024;
let ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };

function setupfs() {
  workerfs = FS.filesystems.WORKERFS;
  workerfs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const blob = stream.node.contents;
    if (position >= blob.size) return 0;
    let bytes;
    if (ahead.blob === blob && position >= ahead.start && position + length <= ahead.start + ahead.bytes.length) {
      bytes = ahead.bytes.subarray(position - ahead.start, position - ahead.start + length);
    } else if (length < readahead) {
      ahead = { blob, start: position, bytes: readfile(blob, position, Math.min(blob.size, position + readahead)) };
      bytes = ahead.bytes.subarray(0, Math.min(length, ahead.bytes.length));
    } else {
      bytes = readfile(blob, position, position + length);
    }
    buffer.set(bytes, offset);
    if (blob === archive) advance(position + bytes.length);
    return bytes.length;
  };
  FS.mkdir('/archive');
  FS.mkdir('/pack');
}

// Runs `call` with the standard output and error collected; returns its
// result and the lines.
function collected(call) {
  output.out = [];
  output.err = [];
  const result = call();
  return { result, out: output.out, err: output.err };
}

function lines(list) {
  return list.map((line) => decodeline(line) + '\n').join('');
}

// An archive name as kolvatra-list is given it in the directory of the
// archive: one that looks like an option is given as ./NAME.
function argumentfor(name) {
  return name.startsWith('-') ? './' + name : name;
}

function open(file) {
  archive = file;
  entries = new Map();
  walked = 0;
  refused = 0;
  FS.mount(workerfs, { files: [file] }, '/archive');
  FS.chdir('/archive');
  try {
    startprogress('open', file.size);
    const listed = collected(() => Module.ccall('weblist', 'number', ['string'], [argumentfor(file.name)]));
    postMessage({ type: 'listed', listing: lines(listed.out), messages: lines(listed.err), status: listed.result });
    startprogress('scan', file.size);
    Module.ccall('webscan', 'number', ['string'], [argumentfor(file.name)]);
  } finally {
    FS.chdir('/');
    FS.unmount('/archive');
    ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };
  }
  postMessage({ type: 'scanned', made: madeentries(), passed: passedentries(), refused });
}

// The made entries for the page's tree, in the walk's order, with their
// names decoded component by component; a file whose name reads as an
// earlier one's once decoded is passed over.
function madeentries() {
  const made = [];
  const taken = new Set();
  for (const [index, entry] of entries) {
    if (entry.fate !== fatemade) continue;
    const components = decodecomponents(entry.resolved);
    const zipname = components.map((component) => component.text).join('/');
    if (taken.has(zipname)) {
      if (entry.kind === 0) entry.fate = fatesamename;
      continue;
    }
    taken.add(zipname);
    entry.zipname = zipname;
    made.push({ index, components, kind: entry.kind, offset: entry.offset, size: entry.size, held: entry.held });
  }
  return made;
}

function passedentries() {
  const passed = [];
  for (const [index, entry] of entries) {
    if (entry.fate !== fatemade && passed.length < refusedkept)
      passed.push({ index, name: shownname(decodename(entry.name)), kind: entry.kind, fate: entry.fate });
  }
  return passed;
}

// The archive read forward, a piece at a time, into one buffer that every
// piece reuses (a BYOB reader): the bytes of a piece live until the next
// one is read, so a large archive takes no more memory than a piece, and
// the data of many small files comes from one read. A read behind the
// piece held, or far ahead of it, starts a new stream there.
const piece = 8 * 1024 * 1024;

class forwardreader {
  constructor(file) {
    this.file = file;
    this.stream = null;
    this.buffer = new ArrayBuffer(piece);
    this.start = 0; // where the piece held lies in the file
    this.length = 0;
  }

  async nextpiece() {
    const start = this.start + this.length;
    let filled = 0;
    while (filled < piece) {
      const { done, value } = await this.stream.read(new Uint8Array(this.buffer, filled, piece - filled));
      // The buffer comes back with every answer, the last one included.
      if (value) this.buffer = value.buffer;
      if (done) break;
      filled += value.length;
    }
    if (filled === 0) throw new FS.ErrnoError(29 /* EIO */);
    this.start = start;
    this.length = filled;
  }

  // At least one and at most `length` of the bytes at `offset`; valid
  // until the next call.
  async bytesat(offset, length) {
    const end = this.start + this.length;
    if (!this.stream || offset < this.start || offset - end > piece) {
      if (this.stream) this.stream.cancel();
      this.stream = this.file.slice(offset).stream().getReader({ mode: 'byob' });
      this.start = offset;
      this.length = 0;
    }
    while (offset >= this.start + this.length) await this.nextpiece();
    const from = offset - this.start;
    return new Uint8Array(this.buffer, from, Math.min(length, this.length - from));
  }
}

// A file stored as it is, for fflate's Zip, its CRC from crc-32, several
// times as fast as fflate's own; the chunks pushed go to the zip unchanged.
class storedfile {
  constructor(filename) {
    this.filename = filename;
    this.compression = 0;
    this.size = 0;
    this.crc = 0;
  }

  push(chunk, final) {
    this.crc = CRC32.buf(chunk, this.crc);
    this.size += chunk.length;
    this.ondata(null, chunk, final);
  }
}

// The zip of what kolvatra would extract. A stored file's data in the zip is
// a slice of the archive's File: its bytes are read once, for the CRC, and
// the zip's Blob refers to the File instead of holding a copy. Data cut
// short in the archive is filled with zeros, from one Blob of them. A slice
// costs a quarter of a millisecond, though, so pieces of data smaller than
// `sliced` are copied, into Blobs of `heldzip` bytes at a time.
const zeros = new Uint8Array(1024 * 1024);
const zeroblob = new Blob([zeros]);
// Bytes of the zip held in the worker's own memory before they are moved
// into a Blob.
const heldzip = 32 * 1024 * 1024;
const sliced = 1024 * 1024;

async function makezip(deflate) {
  const files = [...entries.values()].filter((entry) => entry.fate === fatemade && entry.zipname !== undefined);
  let total = 0;
  for (const entry of files) total += entry.kind === 0 ? entry.size : 0;
  startprogress('zip', total);

  const parts = [];
  let copied = 0;
  let standin = null; // the chunk being pushed, and the Blob that stands for it in the zip
  let ended = false;
  const zip = new fflate.Zip((error, chunk, final) => {
    if (error) throw error;
    if (standin && standin.blob && chunk === standin.chunk) {
      parts.push(standin.blob);
    } else {
      // The reader's buffer is read into again: what is kept of it is a copy.
      parts.push(standin && chunk === standin.chunk ? chunk.slice() : chunk);
      copied += chunk.length;
      if (copied >= heldzip) {
        const moved = new Blob(parts);
        parts.length = 0;
        parts.push(moved);
        copied = 0;
      }
    }
    ended = final;
  });

  const reader = new forwardreader(archive);
  let done = 0;
  for (const entry of files) {
    const directory = entry.kind === 1;
    const file = deflate && !directory ? new fflate.ZipDeflate(entry.zipname, { level: 6 })
                                       : new storedfile(entry.zipname + (directory ? '/' : ''));
    file.os = 3; // Unix, so that the modes below count
    file.attrs = (directory ? 0o40755 : 0o100644) * 0x10000;
    zip.add(file);
    if (directory || entry.size === 0) {
      file.push(new Uint8Array(0), true);
      continue;
    }
    for (let at = 0; at < entry.size; ) {
      let chunk;
      let blob = null;
      if (at < entry.held) {
        chunk = await reader.bytesat(entry.offset + at, entry.held - at);
        if (chunk.length >= sliced) blob = archive.slice(entry.offset + at, entry.offset + at + chunk.length);
      } else {
        chunk = zeros.subarray(0, Math.min(zeros.length, entry.size - at));
        blob = chunk.length === zeros.length ? zeroblob : zeroblob.slice(0, chunk.length);
      }
      at += chunk.length;
      standin = { chunk, blob };
      file.push(chunk, at === entry.size);
      standin = null;
      advance((done += chunk.length));
    }
  }
  zip.end();
  if (!ended) throw new Error('the zip did not end');
  return new Blob(parts, { type: 'application/zip' });
}

// Writes what the worker's device is handed into Blobs, so that an archive
// being made never piles up in the worker's memory.
let archiveparts = [];
let archivecopied = [];
let archivecopiedbytes = 0;

function setupdevice() {
  const device = FS.makedev(64, 0);
  FS.registerDevice(device, {
    open: () => {},
    close: () => {},
    read: () => 0,
    write: (stream, buffer, offset, length) => {
      archivecopied.push(buffer.slice(offset, offset + length));
      archivecopiedbytes += length;
      if (archivecopiedbytes >= heldzip) {
        archiveparts.push(new Blob(archivecopied));
        archivecopied = [];
        archivecopiedbytes = 0;
      }
      advance(progress.done + length);
      return length;
    },
  });
  FS.mkdev('/dev/archive', 0o200, device);
}

// Makes an archive of the chosen items, each {path, file} or {path} for a
// directory, with kolvatra-pack's rules.
function pack(items, latin1, archivename) {
  archiveparts = [];
  archivecopied = [];
  archivecopiedbytes = 0;
  const files = items.filter((item) => item.file);
  FS.mount(workerfs, { blobs: files.map((item, i) => ({ name: String(i), data: item.file })) }, '/pack');
  let total = 0;
  for (const item of files) total += item.file.size;
  startprogress('pack', total);
  let made;
  try {
    made = collected(() => {
      let i = 0;
      for (const item of items) {
        const path = latin1 ? item.path.normalize('NFC') : item.path;
        const source = item.file ? '/pack/' + i++ : null;
        Module.ccall('webchoose', null, ['string', 'string', 'number', 'number'],
          [path, source, item.file ? item.file.size : 0, latin1 ? 1 : 0]);
      }
      return Module.ccall('webpack', 'number', ['string', 'string'], ['/dev/archive', archivename]);
    });
  } finally {
    FS.unmount('/pack');
    ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };
  }
  archiveparts.push(new Blob(archivecopied));
  archivecopied = [];
  const blob = made.result === 2 ? null : new Blob(archiveparts, { type: 'application/octet-stream' });
  archiveparts = [];
  postMessage({ type: 'packed', blob, messages: lines(made.err), status: made.result });
}

self.onmessage = async (event) => {
  const job = event.data;
  try {
    if (job.type === 'open') {
      open(job.file);
    } else if (job.type === 'zip') {
      postMessage({ type: 'zipped', blob: await makezip(job.deflate) });
    } else if (job.type === 'pack') {
      pack(job.items, job.latin1, job.archivename);
    }
  } catch (error) {
    postMessage({ type: 'failed', job: job.type, message: String(error && error.message ? error.message : error) });
  }
};
