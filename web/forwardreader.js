// Reads of the File, each within a time limit, in the way this worker can
// make them, found by trying once (readwayof): a BYOB reader of a stream
// where there is one; slices read whole where streams are not byte streams;
// and where the worker cannot read a File at all (WebKit's, from file://),
// the page reads each piece and hands its bytes over (pageread), the worker
// asking for a few pieces at most (this reader's next one, and the code's
// reads ahead, modulereads.js), so the File is never held whole.
//
// The forward reader reads the archive forward, a piece at a time, the
// next piece read while the bytes of the one held are taken, into two
// buffers that the pieces take in turn (a BYOB reader; the other ways take
// a buffer a piece): the bytes of a piece live until the next one is
// taken, so a large archive takes no more memory than two pieces, and the
// data of many small files comes from one read. A read behind the piece held, or far
// ahead of it, starts reading again there.
//
// A pending read must stay reachable: a stream reader and its pending
// promise that nothing else refers to can be collected mid-read, and the
// job then waits forever. So the reader in use is held by `forwardreading`
// (the job's named owner of its reads), each reader holds its stream
// reader and its pending read, the page's reads are held by `pagereading`,
// and every read has a time limit, whose timer holds the read too: a read
// that does not answer in `readlimit` milliseconds fails the job with
// `readlimitsentence`.
//
// Gives: forwardpiece, readtimeout, readwayof, pageread, pageanswered,
// withinlimit, forwardreader.

export const forwardpiece = 8 * 1024 * 1024;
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

export class forwardreader {
  constructor(file) {
    this.file = file;
    this.way = readwayof(file);
    this.stream = null; // the BYOB reader, in the 'byob' way
    this.reading = false; // whether a piece is read from `start` on
    this.buffer = null; // the piece held
    this.spare = null; // the BYOB reader's other buffer, while no read has it
    this.start = 0; // where the piece held lies in the file
    this.length = 0;
    this.next = null; // the read of the piece after the one held, {start, buffer, length}
    this.pending = null; // the read asked for and not yet answered
    forwardreading = this;
  }

  // One read, within the time limit.
  async readwithin(read) {
    this.pending = read;
    try {
      return await withinlimit(read);
    } finally {
      if (this.pending === read) this.pending = null;
    }
  }

  // The piece at `start`: {start, buffer, length}.
  async readpiece(start) {
    let buffer = null;
    let filled = 0;
    if (this.way === 'byob') {
      buffer = this.spare || new ArrayBuffer(forwardpiece);
      this.spare = null;
      while (filled < forwardpiece) {
        const { done, value } =
          await this.readwithin(this.stream.read(new Uint8Array(buffer, filled, forwardpiece - filled)));
        // The buffer comes back with every answer, the last one included.
        if (value) buffer = value.buffer;
        if (done) break;
        filled += value.length;
      }
    } else {
      const end = Math.min(this.file.size, start + forwardpiece);
      if (start < end) {
        buffer = await this.readwithin(this.way === 'page' ? pageread(this.file, start, end)
                                                           : this.file.slice(start, end).arrayBuffer());
        filled = buffer.byteLength;
      }
    }
    return { start, buffer, length: filled };
  }

  // Holds the piece after the one held, and asks for the one after that,
  // so that the bytes of a piece are taken (a CRC, a copy) while the next
  // is read. Its read ends the job where it fails only when its piece is
  // wanted.
  async nextpiece() {
    const piece = await (this.next || this.readpiece(this.start + this.length));
    this.next = null;
    if (piece.length === 0) throw new Error('the archive ended before the data it declares');
    if (this.way === 'byob') this.spare = this.buffer;
    this.buffer = piece.buffer;
    this.start = piece.start;
    this.length = piece.length;
    const after = piece.start + piece.length;
    if (after < this.file.size) {
      this.next = this.readpiece(after);
      this.next.catch(() => {});
    }
  }

  // At least one and at most `length` of the bytes at `offset`; valid
  // until the next call.
  async bytesat(offset, length) {
    const end = this.start + this.length;
    if (!this.reading || offset < this.start || offset - end > forwardpiece) {
      this.close();
      forwardreading = this;
      if (this.way === 'byob') this.stream = this.file.slice(offset).stream().getReader({ mode: 'byob' });
      this.reading = true;
      this.start = offset;
      this.length = 0;
    }
    while (offset >= this.start + this.length) await this.nextpiece();
    const from = offset - this.start;
    return new Uint8Array(this.buffer, from, Math.min(length, this.length - from));
  }

  // Ends the stream, and the read of the next piece with it; the job is
  // done with the reader.
  close() {
    if (this.stream) this.stream.cancel().catch(() => {});
    this.stream = null;
    // The buffer of the next piece's read stays with that read.
    if (this.way === 'byob' && this.buffer) this.spare = this.buffer;
    this.buffer = null;
    this.next = null;
    this.reading = false;
    if (forwardreading === this) forwardreading = null;
  }
}
