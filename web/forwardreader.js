// Reads of the File, each within a time limit, in the way this worker can
// make them, found by trying once (readwayof): slices of it, each read
// whole; and where the worker cannot read a File at all (WebKit's, from
// file://), the page reads each piece and hands its bytes over (pageread),
// the worker asking for a few pieces at most (this reader's pieces ahead,
// and the code's reads ahead, modulereads.js), so the File is never held
// whole.
//
// The forward reader reads the archive forward, a piece at a time, with
// the next `forwardahead` pieces read while the bytes of the one held are
// taken: a read of a File answers far sooner when others are in flight
// (one slice at a time reads a File at about half the speed of three), and
// a stream's reader, which fills a buffer in many small reads, each
// answered on the worker's thread between the zip's work, reads slower
// still. The bytes of a piece live until the next one is taken, so a large
// archive takes no more memory than the pieces in flight and the one held,
// and the data of many small files comes from one read. A read behind the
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
// withinlimit, forwardreader.

export const forwardpiece = 8 * 1024 * 1024;
const forwardahead = 3;
let readlimit = 30 * 1000;
const readlimitsentence = (limit) =>
  `A read of the archive gave no answer within ${limit / 1000} seconds, so the job was stopped; it can be tried again.`;

// The reader of the job running, if any.
let forwardreading = null;

export class readtimeout extends Error {}

// 'slices' or 'page': how this worker reads a File, found at its first
// File by reading a byte of it.
let readway = null;

export function readwayof(file) {
  if (readway !== null) return readway;
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    readway = 'slices';
  } catch {
    readway = 'page';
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

export class forwardreader {
  constructor(file) {
    this.file = file;
    this.way = readwayof(file);
    this.reading = false; // whether pieces are read from `start` on
    this.buffer = null; // the piece held
    this.start = 0; // where the piece held lies in the file
    this.length = 0;
    // The reads of the pieces after the one held, in the file's order, each
    // {end, piece}, `piece` the read's promise of {start, buffer, length}.
    this.ahead = [];
    forwardreading = this;
  }

  // The piece from `start` to `end`, read within the time limit.
  async readpiece(start, end) {
    if (start >= end) return { start, buffer: null, length: 0 };
    const buffer = await withinlimit(this.way === 'page' ? pageread(this.file, start, end)
                                                         : this.file.slice(start, end).arrayBuffer());
    return { start, buffer, length: buffer.byteLength };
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
    this.buffer = piece.buffer;
    this.start = piece.start;
    this.length = piece.length;
    this.readahead(piece.start + piece.length);
  }

  // At least one and at most `length` of the bytes at `offset`. Each piece
  // is a buffer of its own, which nothing writes again: its bytes may be
  // held (the zip's small files) after the reader has gone past them.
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
    this.buffer = null;
    this.ahead = [];
    this.reading = false;
    if (forwardreading === this) forwardreading = null;
  }
}
