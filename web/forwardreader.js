// Reads of the File, each within a time limit, in the way this worker can
// make them, found by trying once (readwayof): a BYOB reader of a slice, a
// piece each, where there is one; slices read whole where streams are not
// byte streams; and where the worker cannot read a File at all (WebKit's,
// from file://), the page reads each piece and hands its bytes over (pageread),
// the worker asking for a few pieces at most (this reader's pieces ahead,
// and the code's reads ahead, modulereads.js), so the File is never held
// whole.
//
// The forward reader reads the archive forward, a piece at a time, with
// the next `forwardahead` pieces read while the bytes of the one held are
// taken: a read of a File answers far sooner when others are in flight
// (one piece at a time reads a File at about a third of the speed of three,
// and one stream of the whole File slower still). The bytes of a piece
// live until the next one is taken, so a large archive takes no more
// memory than the pieces in flight and the one held, and the data of many
// small files comes from one read. A read behind the
// piece held, or far ahead of it, starts reading again there.
//
// A pending read must stay reachable: a read's promise that nothing else
// refers to can be collected mid-read, and the job then waits forever. So
// the reader in use is held by `forwardreading` (the job's named owner of
// its reads), each reader holds its reads in flight, the page's reads are
// held by `pagereading`, and every read has a time limit, whose timer
// holds the read too: a read that does not answer in `readlimit`
// milliseconds fails the job with `readlimitsentence`.
//
// Gives: forwardpiece, readtimeout, readwayof, pageread, pageanswered,
// withinlimit, readslice, forwardreader.

export const forwardpiece = 8 * 1024 * 1024;
const forwardahead = 3;
let readlimit = 30 * 1000;
const readlimitsentence = (limit) =>
  `A read of the archive gave no answer within ${limit / 1000} seconds, so the job was stopped; it can be tried again.`;

// The reader of the job running, if any.
let forwardreading = null;

export class readtimeout extends Error {}

// 'byob', 'slices' or 'page': how this worker reads a File, found at its
// first File by reading a byte of it.
let readway = null;

export function readwayof(file) {
  if (readway !== null) return readway;
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
  } catch {
    return (readway = 'page');
  }
  try {
    file.slice(0, 0).stream().getReader({ mode: 'byob' }).cancel().catch(() => {});
    readway = 'byob';
  } catch {
    readway = 'slices';
  }
  return readway;
}

// The page's reads for this worker, by id, each {resolve, reject}, until
// the page answers ('bytes').
const pagereading = new Map();
let pagereadid = 0;

// The bytes from `start` to `end` of `file`, read by the page: an
// ArrayBuffer.
export function pageread(file, start, end) {
  const id = ++pagereadid;
  const answer = new Promise((resolve, reject) => pagereading.set(id, { resolve, reject }));
  postMessage({ type: 'read', id, file, start, end });
  return answer;
}

// The page's answer ({id, buffer} or {id, error}) to a read.
export function pageanswered(answer) {
  const read = pagereading.get(answer.id);
  if (!read) return;
  pagereading.delete(answer.id);
  if (answer.error !== undefined) read.reject(new Error(answer.error));
  else read.resolve(answer.buffer);
}

// `pending`, or a readtimeout once `readlimit` milliseconds have passed
// with no answer.
export async function withinlimit(pending) {
  let timer = null;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new readtimeout(readlimitsentence(readlimit))), readlimit, pending);
  });
  try {
    return await Promise.race([pending, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// The bytes from `start` to `end` of `file`, read whole in the way this
// worker reads a File (by the page where it cannot), within the time
// limit: an ArrayBuffer.
export function readslice(file, start, end) {
  return withinlimit(readwayof(file) === 'page' ? pageread(file, start, end) : file.slice(start, end).arrayBuffer());
}

export class forwardreader {
  constructor(file) {
    this.file = file;
    this.way = readwayof(file);
    this.reading = false; // whether pieces are read from `start` on
    this.buffer = null; // the piece held
    this.kept = false; // whether bytes of it are held elsewhere (keep)
    this.spare = []; // buffers to read pieces into again, in the 'byob' way
    this.start = 0; // where the piece held lies in the file
    this.length = 0;
    // The reads of the pieces after the one held, in the file's order, each
    // {end, piece}, `piece` the read's promise of {start, buffer, length}.
    this.ahead = [];
    forwardreading = this;
  }

  // The piece from `start` to `end`, each read within the time limit: in
  // the 'byob' way, by a BYOB reader of its own slice, into a buffer used
  // again once the piece is passed (unless kept), so that reading a large
  // archive leaves no garbage of 8 MiB a piece behind, faster than the
  // collections come; in the others, a buffer of its own.
  async readpiece(start, end) {
    if (start >= end) return { start, buffer: null, length: 0 };
    if (this.way !== 'byob') {
      const buffer = await withinlimit(this.way === 'page' ? pageread(this.file, start, end)
                                                           : this.file.slice(start, end).arrayBuffer());
      return { start, buffer, length: buffer.byteLength };
    }
    let buffer = this.spare.pop() || new ArrayBuffer(forwardpiece);
    const stream = this.file.slice(start, end).stream().getReader({ mode: 'byob' });
    let filled = 0;
    while (filled < end - start) {
      const left = end - start - filled;
      const { done, value } = await withinlimit(stream.read(new Uint8Array(buffer, filled, left), { min: left }));
      // The buffer comes back with every answer, the last one included.
      if (value) buffer = value.buffer;
      if (done) break;
      filled += value.length;
    }
    return { start, buffer, length: filled };
  }

  // Asks for the pieces after those asked for already, from `from` on
  // where there are none, up to `forwardahead` of them. A read that fails
  // ends the job only when its piece is wanted.
  readahead(from) {
    let at = this.ahead.length > 0 ? this.ahead.at(-1).end : from;
    while (this.ahead.length < forwardahead && (at < this.file.size || this.ahead.length === 0)) {
      const end = Math.min(this.file.size, at + forwardpiece);
      const piece = this.readpiece(at, end);
      piece.catch(() => {});
      this.ahead.push({ end, piece });
      at = end;
    }
  }

  // Holds the piece after the one held, and asks for those after it, so
  // that the bytes of a piece are taken (a CRC, a copy) while the next
  // ones are read.
  async nextpiece() {
    this.readahead(this.start + this.length);
    const piece = await this.ahead.shift().piece;
    if (piece.length === 0) throw new Error('the archive ended before the data it declares');
    this.pass();
    this.buffer = piece.buffer;
    this.start = piece.start;
    this.length = piece.length;
    this.readahead(piece.start + piece.length);
  }

  // Keeps the bytes of the piece held as they are once the reader goes
  // past it: they are held elsewhere (the zip's small files), so its
  // buffer is never read into again.
  keep() {
    this.kept = true;
  }

  // Goes past the piece held: its buffer is read into again, unless kept.
  pass() {
    if (this.way === 'byob' && this.buffer && !this.kept) this.spare.push(this.buffer);
    this.buffer = null;
    this.kept = false;
  }

  // At least one and at most `length` of the bytes at `offset`; valid
  // until the next call, or for good where the piece is kept (keep).
  async bytesat(offset, length) {
    const end = this.start + this.length;
    if (!this.reading || offset < this.start || offset - end > forwardpiece) {
      this.close();
      forwardreading = this;
      this.reading = true;
      this.start = offset;
      this.length = 0;
    }
    while (offset >= this.start + this.length) await this.nextpiece();
    const from = offset - this.start;
    return new Uint8Array(this.buffer, from, Math.min(length, this.length - from));
  }

  // Drops the piece held and the reads ahead; the job is done with the
  // reader.
  close() {
    this.pass();
    this.ahead = [];
    this.reading = false;
    if (forwardreading === this) forwardreading = null;
  }
}
