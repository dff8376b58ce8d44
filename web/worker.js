// The page's worker: runs the system's own code (webtree.cpp and webpack.cpp,
// compiled to WebAssembly and following this script) on the File the user
// chose, read lazily through WORKERFS one slice at a time, and makes what
// the page hands out: the zip (zipmaker.js), the folder (folderwriter.js),
// each file's own data, and archives. The page cancels a job by ending the
// worker; it then sends the new worker the open archive again ('open').
//
// Opening an archive ('open') gives its listing as kolvatra-list writes it,
// a thousand lines at a time ({type: 'listing', text, lines}, the lines
// decoded, each with its newline), then {type: 'listed', messages, status}
// once it is listed, then 'scanned' once its tree is made.
//
// The tree, as 'scanned' hands it to the page, one slot per entry kolvatra
// makes, in the walk's order (a directory before what it holds), so that a
// million entries take a few typed arrays and one buffer of names:
//   {type: 'scanned', count,
//    kinds:    Uint8Array, 0 a file, 1 a directory (filekind, directorykind);
//    parents:  Int32Array, the index of the directory it is in, -1 at the top;
//    names:    Uint8Array, the UTF-8 of each entry's last component decoded
//              (UTF-8 where valid, else ISO-8859-1), one after another;
//    nameends: Uint32Array, where each name ends in `names` (entry i's name
//              is names.subarray(i ? nameends[i - 1] : 0, nameends[i]));
//    latin1:   Uint8Array, 1 where that component was read as ISO-8859-1;
//    sizes:    Float64Array, the bytes kolvatra writes of a file;
//    held:     Float64Array, the bytes the archive holds of them (the rest
//              are zeros);
//    starts, order: each directory's entries in the walk's order, those of
//              slot s (0 the top, entry i at i + 1) at order[starts[s]] ..
//              order[starts[s + 1] - 1]; Uint32Array of count + 2 and
//              Int32Array of count;
//    files, bytes: how many files, and the bytes kolvatra writes in all;
//    shown:    Map, index -> the name shown (its escapes as the commands
//              show them on a terminal, webnames.cpp), only for the names
//              whose shown text is not their decoded text;
//    passed:   [{name, kind, reason}], the first `passedkept` entries that
//              kolvatra makes nothing of, or that the zip and the folder
//              leave out, each with its name shown as on a terminal and a
//              sentence; passedcount: how many there are in all}.
// 'filedata' {index} takes the same index.
//
// The kinds, the statuses and the plan's decisions (actionmade, ...) are the
// C++ headers' own constants, put before this script when the page is made
// (makepage.mjs).
'use strict';

// Where the standard error of the code goes, line by line, decoded. Its
// standard output is kolvatra-list's listing (weblist alone writes there):
// the listing's lines, decoded, go to the page as they come, `listingpiece`
// lines a message ('listing' {text, lines}), so that neither thread ever
// holds the whole listing but as the page shows it; `listing` holds the
// lines of the piece not yet posted.
const output = { err: [] };
const listingpiece = 1000;
let listing = [];

function postlisting() {
  if (listing.length > 0) postMessage({ type: 'listing', text: listing.join(''), lines: listing.length });
  listing = [];
}

// kolvatra-list gives kolvatra's line for a directory that no file system
// can make, with the system's reason. The page's C library words the reason
// for a name too long otherwise than the GNU C library the commands run
// with; the page shows the commands' words.
const reasons = new Map([['mkdir: Filename too long', 'mkdir: File name too long']]);

// A list of bytes that grows, for names one after another; `capacity`
// where the bytes to come are known about.
class bytelist {
  constructor(capacity = 1024) {
    this.bytes = new Uint8Array(Math.max(capacity, 1024));
    this.length = 0;
  }

  push(bytes) {
    if (this.length + bytes.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.length + bytes.length));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(bytes, this.length);
    this.length += bytes.length;
  }
}

// A typed array that grows.
class numberlist {
  constructor(type) {
    this.values = new type(1024);
    this.length = 0;
  }

  push(value) {
    if (this.length === this.values.length) {
      const grown = new this.values.constructor(this.values.length * 2);
      grown.set(this.values);
      this.values = grown;
    }
    this.values[this.length++] = value;
  }

  get array() {
    return this.values.subarray(0, this.length);
  }
}

// Every file and directory entry of the walk, by its index in it: its name
// as stored and as kolvatra resolves it (kept only where the two differ,
// sameresolved 0), its kind, its data's offset, size
// and the bytes held, and the plan's decision on it (action and reason,
// common/extractplan.h), as webscan hands them over (webtree.cpp).
function walkentries() {
  return {
    names: new bytelist(), nameends: new numberlist(Uint32Array),
    resolved: new bytelist(), resolvedends: new numberlist(Uint32Array), sameresolved: new numberlist(Uint8Array),
    kinds: new numberlist(Uint8Array), actions: new numberlist(Uint8Array), reasons: new numberlist(Uint8Array),
    offsets: new numberlist(Float64Array), sizes: new numberlist(Float64Array), held: new numberlist(Float64Array),
  };
}

// The File open, its walk, and the tree made of it (maketree).
let archive = null;
let walked = walkentries();
let tree = null;
const passedkept = 1000;

// A line the code wrote, its bytes without the newline, by where it went.
function printed(bytes, error) {
  const line = decodeline(bytes);
  if (error) {
    output.err.push(reasons.get(line) ?? line);
    return;
  }
  listing.push(line + '\n');
  if (listing.length === listingpiece) postlisting();
}

var Module = {
  // What the module's runtime says of itself (an abort).
  printErr: (line) => output.err.push(line),
  onentry: (name, resolved, kind, offset, size, held, action, reason) => {
    walked.names.push(name);
    walked.nameends.push(walked.names.length);
    const same = samebytes(name, resolved);
    walked.sameresolved.push(same ? 1 : 0);
    if (!same) walked.resolved.push(resolved);
    walked.resolvedends.push(walked.resolved.length);
    walked.kinds.push(kind);
    walked.actions.push(action);
    walked.reasons.push(reason);
    walked.offsets.push(offset);
    walked.sizes.push(size);
    walked.held.push(held);
  },
  onchange: (index, action) => {
    walked.actions.values[index] = action;
  },
  onRuntimeInitialized: () => {
    setupterminal();
    setupfs();
    setupdevice();
    postMessage({ type: 'ready' });
  },
};

// The system's code, as the worker calls it: one table of its entry
// points (web/CMakeLists.txt exports them).
const kolvatra = {
  // kolvatra-list on `path`, on the standard output and error; its status.
  list: (path) => Module.ccall('weblist', 'number', ['string'], [path], { async: true }),
  // The walk of `path`, each entry to Module.onentry; the number of them.
  scan: (path) => Module.ccall('webscan', 'number', ['string'], [path], { async: true }),
  // One chosen file (with `source` where its data is mounted) or directory
  // (source null) for the next pack.
  choose: (path, source, size, latin1) =>
    Module.ccall('webchoose', null, ['string', 'string', 'number', 'number'], [path, source, size, latin1 ? 1 : 0]),
  // Packs what was chosen into `device`, named `name`; kolvatra-pack's status.
  pack: (device, name) => Module.ccall('webpack', 'number', ['string', 'string'], [device, name], { async: true }),
  // A decoded name, its UTF-8 `bytes`, as the commands show it on a
  // terminal (webnames.cpp); null when that is the decoded name itself.
  // Called for every entry of the tree: the bytes go straight into the
  // module's memory, with no string made of them.
  shownname: (bytes, latin1) => {
    if (bytes.length > namebuffer.size) {
      Module._free(namebuffer.pointer);
      namebuffer.size = Math.max(bytes.length, 2 * namebuffer.size);
      namebuffer.pointer = Module._malloc(namebuffer.size);
    }
    HEAPU8.set(bytes, namebuffer.pointer);
    const shown = Module._webshownname(namebuffer.pointer, bytes.length, latin1 ? 1 : 0);
    return shown === 0 ? null : UTF8ToString(shown);
  },
};

// Where the module is handed a name to show (kolvatra.shownname).
const namebuffer = { pointer: 0, size: 0 };

const utf8 = new TextEncoder();

// A decoded name ({text, latin1}, names.js) as the page shows it.
const shownname = (decoded) => kolvatra.shownname(utf8.encode(decoded.text), decoded.latin1) ?? decoded.text;

const linedecoder = new TextDecoder();
// The bytes of the line being decoded (decodeline) and of the line shown,
// grown as lines need.
let linebytes = new Uint8Array(1024);
let shownbytes = new Uint8Array(1024);
const isoctal = (byte) => byte >= 0x30 && byte <= 0x37;

// A line that kolvatra-list wrote to a terminal (its bytes, UTF-8), where
// every byte of a name that is not valid UTF-8 reads as an escape, shown
// with its name decoded: the line's bytes are taken back from the escapes;
// when they are valid UTF-8 the line stays as it is, else it is read as
// ISO-8859-1 and shown as the commands show such a name (shownname). Lines
// of such names are most of a listing from the original system, so this is
// one pass over the bytes, with no string made on the way: where every
// byte beyond ASCII is an escape, the line shown is the line with each
// escape of a character of ISO-8859-1's own (0xA0 up) put back as that
// character, the commands' other escapes kept.
function decodeline(bytes) {
  if (bytes.indexOf(0x5c) < 0) return linedecoder.decode(bytes);
  if (linebytes.length < bytes.length) {
    linebytes = new Uint8Array(2 * bytes.length);
    shownbytes = new Uint8Array(2 * bytes.length);
  }
  let length = 0;
  let shown = 0;
  let high = false; // an escape of a byte beyond ASCII
  let raw = false; // a byte beyond ASCII not escaped
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (byte === 0x5c && i + 3 < bytes.length && bytes[i + 1] >= 0x30 && bytes[i + 1] <= 0x33 &&
        isoctal(bytes[i + 2]) && isoctal(bytes[i + 3])) {
      const value = ((bytes[i + 1] - 0x30) << 6) | ((bytes[i + 2] - 0x30) << 3) | (bytes[i + 3] - 0x30);
      high ||= value >= 0x80;
      linebytes[length++] = value;
      if (value >= 0xa0) {
        shownbytes[shown++] = 0xc0 | (value >> 6);
        shownbytes[shown++] = 0x80 | (value & 0x3f);
      } else {
        shownbytes.set(bytes.subarray(i, i + 4), shown);
        shown += 4;
      }
      i += 3;
    } else {
      raw ||= byte >= 0x80;
      linebytes[length++] = byte;
      shownbytes[shown++] = byte;
    }
  }
  // Escapes of ASCII bytes alone leave the line's bytes UTF-8.
  const line = linebytes.subarray(0, length);
  if (!high || isutf8(line)) return linedecoder.decode(bytes);
  return raw ? shownname({ text: latin1text(line), latin1: true }) : linedecoder.decode(shownbytes.subarray(0, shown));
}

// The code's standard output and error, terminals as the commands' are on
// the user's screen (so kolvatra-list escapes what they would act on), are
// taken a write at a time, each line's bytes gathered in one buffer and
// handed to `printed` at its newline (the runtime's own terminal takes
// them a byte at a time, each line an array of numbers).
const terminals = new Map(); // tty -> {bytes, length} of the line not yet ended

function setupterminal() {
  TTY.stream_ops.write = (stream, signed, offset, length) => {
    const buffer = new Uint8Array(signed.buffer, signed.byteOffset, signed.length);
    let line = terminals.get(stream.tty);
    if (!line) terminals.set(stream.tty, (line = { bytes: new Uint8Array(1024), length: 0 }));
    const error = stream.tty.ops !== TTY.default_tty_ops;
    const stop = offset + length;
    for (let at = offset; at < stop; ) {
      const newline = buffer.subarray(at, stop).indexOf(10);
      const ended = newline >= 0;
      const end = ended ? at + newline : stop;
      if (line.length + end - at > line.bytes.length) {
        const grown = new Uint8Array(2 * (line.length + end - at));
        grown.set(line.bytes.subarray(0, line.length));
        line.bytes = grown;
      }
      line.bytes.set(buffer.subarray(at, end), line.length);
      line.length += end - at;
      if (ended) {
        printed(line.bytes.subarray(0, line.length), error);
        line.length = 0;
      }
      at = ended ? end + 1 : end;
    }
    return length;
  };
}

// Hands on the lines the code left without their newline.
function endlines() {
  for (const [tty, line] of terminals) {
    if (line.length > 0) printed(line.bytes.subarray(0, line.length), tty.ops !== TTY.default_tty_ops);
    line.length = 0;
  }
}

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

const advanceby = (bytes) => advance(progress.done + bytes);

// Every read of a File for the code goes through here. A File that can no
// longer be read (changed or gone on the disk) is a read error for the
// code, as a failing disk is for the commands.
function readfile(blob, start, end) {
  try {
    return new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(start, end)));
  } catch (error) {
    throw new FS.ErrnoError(29 /* EIO */);
  }
}

// Where the page reads for the worker (readwayof), a read of the code that
// has to wait for it suspends the code (Asyncify) until the page answers;
// the code then makes the same call again, and finds the bytes here: the
// last two pieces the page handed over, each {blob, start, bytes}, two as
// one call may read twice (into the code's buffer, then on into the C
// library's), each read served from the piece that holds its start. A
// read that fails is a read error for the code, as readfile's is; one with
// no answer within the time limit fails the job, and the code is never
// woken: the page ends this worker.
let pagepieces = [];
let pagefailed = false;

// At least one of the `length` bytes at `position`, or undefined while
// the code is being suspended.
function readthroughpage(blob, position, length) {
  if (Asyncify.state === Asyncify.State.Rewinding) {
    Asyncify.handleSleep(() => {});
    if (pagefailed) {
      pagefailed = false;
      throw new FS.ErrnoError(29 /* EIO */);
    }
  }
  const piece = pagepieces.find((held) => held.blob === blob && position >= held.start &&
                                          position < held.start + held.bytes.length);
  if (piece) {
    const from = position - piece.start;
    return piece.bytes.subarray(from, Math.min(from + length, piece.bytes.length));
  }
  const end = Math.min(blob.size, position + Math.min(Math.max(length, workerfsahead), forwardpiece));
  Asyncify.handleSleep((wakeup) => {
    withinlimit(pageread(blob, position, end)).then((buffer) => {
      pagepieces = [...pagepieces.slice(-1), { blob, start: position, bytes: new Uint8Array(buffer) }];
      wakeup();
    }, (error) => {
      if (error instanceof readtimeout) {
        postMessage({ type: 'failed', job: jobrunning, message: error.message });
        return;
      }
      pagefailed = true;
      wakeup();
    });
  });
  return undefined;
}

let workerfs = null;

// Each read of a File crosses to the browser and back, which can take
// milliseconds on a busy machine, so the code's small reads are served
// from one read of `workerfsahead` bytes ahead.
const workerfsahead = 1024 * 1024;
let ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };

function setupfs() {
  workerfs = FS.filesystems.WORKERFS;
  workerfs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const blob = stream.node.contents;
    if (position >= blob.size) return 0;
    let bytes;
    if (readwayof(blob) === 'page') {
      bytes = readthroughpage(blob, position, length);
      if (bytes === undefined) return 0;
    } else if (ahead.blob === blob && position >= ahead.start && position + length <= ahead.start + ahead.bytes.length) {
      bytes = ahead.bytes.subarray(position - ahead.start, position - ahead.start + length);
    } else if (length < workerfsahead) {
      ahead = { blob, start: position, bytes: readfile(blob, position, Math.min(blob.size, position + workerfsahead)) };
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

// Runs `call` with the standard error collected; returns its result and
// the lines.
async function collected(call) {
  output.err = [];
  const result = await call();
  endlines();
  return { result, err: output.err };
}

function lines(list) {
  return list.map((line) => line + '\n').join('');
}

// An archive name as kolvatra-list is given it in the directory of the
// archive: one that looks like an option is given as ./NAME.
function argumentfor(name) {
  return name.startsWith('-') ? './' + name : name;
}

// Opens `file`: its listing ('listing' pieces, then 'listed' with the
// messages and the status), then its tree ('scanned'). The page sends it again, with
// the same File, to a worker started after a cancelled or failed job.
async function open(file) {
  archive = file;
  tree = null;
  await inarchive(file, async () => {
    startprogress('open', file.size);
    listing = [];
    const listed = await collected(() => kolvatra.list(argumentfor(file.name)));
    postlisting();
    postMessage({ type: 'listed', messages: lines(listed.err), status: listed.result });
    startprogress('scan', file.size);
    walked = walkentries();
    await kolvatra.scan(argumentfor(file.name));
  });
  tree = maketree(walked);
  walked = null;
  postscanned();
}

// Runs `call` in the directory of `file`, mounted.
async function inarchive(file, call) {
  FS.mount(workerfs, { files: [file] }, '/archive');
  FS.chdir('/archive');
  try {
    await call();
  } finally {
    FS.chdir('/');
    FS.unmount('/archive');
    ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };
    pagepieces = [];
  }
}

// Whether the archive still reads as it did when it was opened: walked
// again, it makes the same tree, entry for entry, each file's data at the
// same offset. A File whose file changed on the disk with its size and
// modification time kept is read as it is now, so only this tells that the
// tree's offsets no longer hold its data. Bytes of data changed in place
// are not told: the archive has no checksum. The job's progress stays as
// it is meanwhile.
async function readsasopened() {
  const kept = progress;
  progress = { ...kept, posted: Infinity };
  let again;
  try {
    await inarchive(archive, async () => {
      walked = walkentries();
      await kolvatra.scan(argumentfor(archive.name));
    });
    again = maketree(walked);
  } finally {
    walked = null;
    progress = kept;
  }
  if (again.count !== tree.count || again.passedcount !== tree.passedcount) return false;
  for (const name of ['kinds', 'parents', 'names', 'nameends', 'latin1', 'sizes', 'held', 'offsets'])
    if (!samebytes(again[name], tree[name])) return false;
  return true;
}

const changedmessage = 'the archive changed on the disk since it was opened';

// Hands the tree to the page ('scanned'): copies of its arrays,
// transferred, so that the page's thread takes them without copying them
// again; and what the page would otherwise work out over every entry on its
// own thread, where the user waits on it: each directory's entries in order
// (starts, order) and the summary's counts (files, bytes).
function postscanned() {
  const { count, parents } = tree;
  const starts = new Uint32Array(count + 2);
  for (let i = 0; i < count; i++) starts[parents[i] + 2]++;
  for (let slot = 1; slot < count + 2; slot++) starts[slot] += starts[slot - 1];
  const order = new Int32Array(count);
  const next = starts.slice(0, count + 1);
  for (let i = 0; i < count; i++) order[next[parents[i] + 1]++] = i;
  let files = 0;
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    if (tree.kinds[i] === filekind) files++, (bytes += tree.sizes[i]);
  }
  const arrays = {};
  for (const name of ['kinds', 'parents', 'names', 'nameends', 'latin1', 'sizes', 'held']) arrays[name] = tree[name].slice();
  const { shown, passed, passedcount } = tree;
  postMessage({ type: 'scanned', count, ...arrays, starts, order, files, bytes, shown, passed, passedcount },
              [...Object.values(arrays), starts, order].map((array) => array.buffer));
}

// The sentence the page shows beside an entry kolvatra makes nothing of,
// by the plan's reason ('' for one that is no loss: a directory entry for
// a directory made already); one replaced by a later file, and one that
// ends kolvatra's run, which the page leaves out and goes on.
const refusedsentence = 'refused: see the messages';
const reasonsentences = new Map([
  [reasonexists, ''],
  [reasonnegativesize, refusedsentence],
  [reasonleaves, refusedsentence],
  [reasonnoname, refusedsentence],
  [reasonlongcomponent, refusedsentence],
  [reasonnoparent, 'the directory it goes in is not made before it'],
  [reasonnotdirectory, 'the directory it goes in is not made before it'],
  [reasontaken, 'an entry of the other kind has this name'],
]);
const replacedsentence = 'a later entry of the same name replaces it';

function passedsentence(action, reason) {
  if (action === actionreplaced) return replacedsentence;
  return reasonsentences.get(reason) ?? refusedsentence;
}

// The names the tree has taken, each by the directory it is in (its id)
// and its last component decoded (UTF-8): the entries of the tree, whose
// id is their index, and the names passed over, ids -2, -3, ..., below
// which nothing is kept; -1 is the top. The names and directories of the
// tree's entries are the tree's own (`names`, a bytelist, with `ends` and
// `parents`, which maketree fills for an entry before it adds its name);
// only those passed over are kept here. An open-addressing table over
// typed arrays, so that a million names take no string or object each,
// nor a second copy of their bytes.
class nametable {
  constructor(total, names, ends, parents) {
    this.names = names;
    this.ends = ends;
    this.parents = parents;
    this.passedparents = new numberlist(Int32Array);
    this.passedbytes = new bytelist();
    this.passedends = new numberlist(Uint32Array);
    let size = 1024;
    while (size < 2 * total) size *= 2;
    this.slots = new Int32Array(size); // a name's id + 1, 0 for none
  }

  static hash(parent, bytes) {
    let hash = Math.imul(parent ^ 0x811c9dc5, 0x01000193);
    for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193);
    return hash;
  }

  // The slot of (parent, bytes): the one that holds it, or the empty one
  // where it goes.
  slot(parent, bytes) {
    const mask = this.slots.length - 1;
    for (let slot = nametable.hash(parent, bytes) & mask;; slot = (slot + 1) & mask) {
      const id = this.slots[slot] - 1;
      if (id === -1) return slot;
      let held;
      if (id >= 0) {
        if (this.parents[id] !== parent) continue;
        held = this.names.bytes.subarray(id ? this.ends[id - 1] : 0, this.ends[id]);
      } else {
        const passed = -2 - id;
        if (this.passedparents.values[passed] !== parent) continue;
        held = this.passedbytes.bytes.subarray(passed ? this.passedends.values[passed - 1] : 0,
                                               this.passedends.values[passed]);
      }
      if (samebytes(held, bytes)) return slot;
    }
  }

  // The id of the name `bytes` in directory `parent`, or null.
  find(parent, bytes) {
    const id = this.slots[this.slot(parent, bytes)] - 1;
    return id === -1 ? null : id;
  }

  // Takes a name not taken yet: the tree's entry `id`, or one passed over
  // when `id` is null.
  add(parent, bytes, id) {
    const slot = this.slot(parent, bytes);
    if (id === null) {
      id = -2 - this.passedends.length;
      this.passedparents.push(parent);
      this.passedbytes.push(bytes);
      this.passedends.push(this.passedbytes.length);
    }
    this.slots[slot] = id + 1;
  }
}

function samebytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// A decoded component ({text, latin1}) as UTF-8: its own `bytes` where
// they were valid UTF-8.
const decodedbytes = (decoded, bytes) => (decoded.latin1 ? utf8.encode(decoded.text) : bytes);

// The tree of what kolvatra makes, as the zip and the folder hold it: the
// walk's made entries with their names decoded component by component, in
// 'scanned' shape (above), with what each entry needs beside (`offsets`,
// the full name of each directory); and the entries passed over, those the
// zip rules leave out (zipnames.js) among them. Of two entries whose
// decoded names are the same, the first is kept: a later directory then
// is the same directory, anything else is passed over, and so is every
// entry below a name passed over. Entries come mostly one directory after
// another, so the directory of the last entry is kept at hand (`last`).
function maketree(walk) {
  const total = walk.kinds.length;
  const kinds = new Uint8Array(total);
  const parents = new Int32Array(total);
  const latin1 = new Uint8Array(total);
  const sizes = new Float64Array(total);
  const held = new Float64Array(total);
  const offsets = new Float64Array(total);
  const nameends = new Uint32Array(total);
  // The last components take at most the bytes of the names stored, but
  // for names read as ISO-8859-1, which grow once decoded.
  const names = new bytelist(walk.names.length);
  const directorynames = new Map(); // index -> its full decoded name
  const shown = new Map(); // index -> its shown name, where that is not its decoded name
  const taken = new nametable(total, names, nameends, parents);
  const passed = [];
  let passedcount = 0;
  let count = 0;
  const passover = (at, kind, reason) => {
    if (passed.length < passedkept) {
      const raw = walk.names.bytes.subarray(at ? walk.nameends.values[at - 1] : 0, walk.nameends.values[at]);
      passed.push({ name: shownname(decodename(raw)), kind, reason });
    }
    passedcount++;
  };
  // The directory an entry is in: the bytes of its resolved name, its id
  // (null where no name of the tree is the same) and its decoded name.
  const directory = (bytes) => {
    let id = -1;
    const texts = [];
    for (let start = 0; start <= bytes.length;) {
      let end = bytes.indexOf(0x2f, start);
      if (end < 0) end = bytes.length;
      const raw = bytes.subarray(start, end);
      const decoded = decodename(raw);
      if (id !== null) id = taken.find(id, decodedbytes(decoded, raw));
      texts.push(decoded.text);
      start = end + 1;
    }
    return { bytes, id, text: texts.join('/') };
  };
  let last = { bytes: null, id: null, text: '' };
  for (let at = 0; at < total; at++) {
    const kind = walk.kinds.values[at];
    const action = walk.actions.values[at];
    if (action !== actionmade && action !== actionreplaces) {
      const sentence = passedsentence(action, walk.reasons.values[at]);
      if (sentence) passover(at, kind, sentence);
      continue;
    }
    const resolved = walk.sameresolved.values[at]
      ? walk.names.bytes.subarray(at ? walk.nameends.values[at - 1] : 0, walk.nameends.values[at])
      : walk.resolved.bytes.subarray(at ? walk.resolvedends.values[at - 1] : 0, walk.resolvedends.values[at]);
    const slash = resolved.lastIndexOf(0x2f);
    const rawlast = resolved.subarray(slash + 1);
    const decoded = decodename(rawlast);
    const lastbytes = decodedbytes(decoded, rawlast);
    let parent = -1;
    let name = decoded.text;
    if (slash >= 0) {
      const above = resolved.subarray(0, slash);
      // A directory not found is looked for again: it may be made since.
      if (last.id === null || !samebytes(last.bytes, above)) last = directory(above);
      parent = last.id;
      name = `${last.text}/${decoded.text}`;
    }
    const other = parent === null ? null : taken.find(parent, lastbytes);
    let reason = zipnamerule(name);
    if (reason === null && parent !== -1 && (parent === null || parent < 0 || kinds[parent] !== directorykind))
      reason = zipreasons.under;
    if (reason === null && other !== null) {
      if (other >= 0 && kind === directorykind && kinds[other] === directorykind) continue; // the same directory
      reason = other >= 0 && kinds[other] !== kind ? zipreasons.otherkind : zipreasons.samename;
    }
    if (reason !== null) {
      if (other === null && parent !== null) taken.add(parent, lastbytes, null);
      passover(at, kind, reason);
      continue;
    }
    kinds[count] = kind;
    parents[count] = parent;
    latin1[count] = decoded.latin1 ? 1 : 0;
    sizes[count] = walk.sizes.values[at];
    held[count] = walk.held.values[at];
    offsets[count] = walk.offsets.values[at];
    names.push(lastbytes);
    nameends[count] = names.length;
    const lastshown = kolvatra.shownname(lastbytes, decoded.latin1);
    if (lastshown !== null) shown.set(count, lastshown);
    taken.add(parent, lastbytes, count);
    if (kind === directorykind) directorynames.set(count, name);
    count++;
  }
  return {
    count, kinds: kinds.subarray(0, count), parents: parents.subarray(0, count),
    names: names.bytes.subarray(0, names.length), nameends: nameends.subarray(0, count),
    latin1: latin1.subarray(0, count), sizes: sizes.subarray(0, count), held: held.subarray(0, count),
    offsets: offsets.subarray(0, count), directorynames, shown, passed, passedcount,
  };
}

const namedecoder = new TextDecoder();

// The entries of the tree in order, each {name, directory, parent,
// component, offset, size, held}, `name` its full decoded name.
function* treeentries() {
  let start = 0;
  for (let index = 0; index < tree.count; index++) {
    const component = namedecoder.decode(tree.names.subarray(start, tree.nameends[index]));
    start = tree.nameends[index];
    const parent = tree.parents[index];
    const directory = tree.kinds[index] === directorykind;
    yield [index, {
      name: directory ? tree.directorynames.get(index) : parent < 0 ? component : tree.directorynames.get(parent) + '/' + component,
      directory, parent, component, offset: tree.offsets[index], size: tree.sizes[index], held: tree.held[index],
    }];
  }
}

function treetotal() {
  let total = 0;
  for (let index = 0; index < tree.count; index++) total += tree.sizes[index];
  return total;
}

// The lines that name what the zip or the folder leaves out beyond what
// kolvatra-list reports.
function leftout() {
  const zipped = new Set(Object.values(zipreasons));
  return tree.passed.filter((entry) => zipped.has(entry.reason))
    .map((entry) => `${entry.name}: ${entry.reason}\n`).join('');
}

async function zipjob(deflate) {
  startprogress('zip', treetotal());
  const reader = new forwardreader(archive);
  try {
    const files = (function* () {
      for (const [, entry] of treeentries()) yield entry;
    })();
    const blob = await makezip(archive, reader, files, deflate, advanceby);
    if (!(await readsasopened())) throw new Error(changedmessage);
    postMessage({ type: 'zipped', blob, notes: leftout() });
  } finally {
    reader.close();
  }
}

const extractsentences = [
  'Extracted into the folder: nothing to report.',
  'Extracted into the folder, with something passed over: see the messages.',
  'The extraction ended early: ',
];

async function extractjob(directory) {
  startprogress('extract', treetotal());
  const reader = new forwardreader(archive);
  let messages = leftout();
  const passover = (entry, reason) => {
    messages += `${entry.name}: ${reason}\n`;
  };
  let status = statusclean;
  let sentence;
  try {
    await writefolder(directory, reader, treeentries(), passover, advanceby);
    if (messages !== '') status = statusreported;
    sentence = extractsentences[status];
  } catch (error) {
    status = statusended;
    sentence = extractsentences[status] + String(error && error.message ? error.message : error);
  } finally {
    reader.close();
  }
  if (!(await readsasopened())) throw new Error(changedmessage);
  postMessage({ type: 'extracted', status, sentence, messages });
}

// The bytes of one file of the tree, as kolvatra writes them, if the archive
// still reads as it did (the File's bytes are read only as they are saved).
async function filedata(index) {
  if (!(await readsasopened())) throw new Error(changedmessage);
  const parts = entryparts(archive, { offset: tree.offsets[index], size: tree.sizes[index], held: tree.held[index] });
  postMessage({ type: 'filedata', index, blob: new Blob(parts, { type: 'application/octet-stream' }) });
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
      if (archivecopiedbytes >= zipheldbytes) {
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
async function pack(items, latin1, archivename) {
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
    made = await collected(() => {
      let i = 0;
      for (const item of items) {
        const path = latin1 ? item.path.normalize('NFC') : item.path;
        kolvatra.choose(path, item.file ? '/pack/' + i++ : null, item.file ? item.file.size : 0, latin1);
      }
      return kolvatra.pack('/dev/archive', archivename);
    });
  } finally {
    FS.unmount('/pack');
    ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };
    pagepieces = [];
  }
  archiveparts.push(new Blob(archivecopied));
  archivecopied = [];
  const blob = made.result === statusended ? null : new Blob(archiveparts, { type: 'application/octet-stream' });
  archiveparts = [];
  postMessage({ type: 'packed', blob, messages: lines(made.err), status: made.result });
}

// The job running, which a read of the page with no answer fails.
let jobrunning = null;

self.onmessage = async (event) => {
  const job = event.data;
  if (job.type === 'bytes') {
    pageanswered(job);
    return;
  }
  jobrunning = job.type;
  try {
    if (job.type === 'open') {
      await open(job.file);
    } else if (job.type === 'zip') {
      await zipjob(job.deflate);
    } else if (job.type === 'extract') {
      await extractjob(job.directory);
    } else if (job.type === 'filedata') {
      await filedata(job.index);
    } else if (job.type === 'pack') {
      await pack(job.items, job.latin1, job.archivename);
    }
  } catch (error) {
    postMessage({ type: 'failed', job: job.type, message: String(error && error.message ? error.message : error) });
  }
};
