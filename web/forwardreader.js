// The archive read forward, a piece at a time, into one buffer that every
// piece reuses (a BYOB reader): the bytes of a piece live until the next
// one is read, so a large archive takes no more memory than a piece, and
// the data of many small files comes from one read. A read behind the
// piece held, or far ahead of it, starts a new stream there.
//
// A pending read must stay reachable: a stream reader and its pending
// promise that nothing else refers to can be collected mid-read, and the
// job then waits forever. So the reader in use is held by `forwardreading`
// (the job's named owner of its reads), each reader holds its stream
// reader and its pending read, and every read has a time limit, whose
// timer holds the read too: a read that does not answer in `readlimit`
// milliseconds fails the job with `readlimitsentence`.
'use strict';

const forwardpiece = 8 * 1024 * 1024;
let readlimit = 30 * 1000;
const readlimitsentence = (limit) =>
  `A read of the archive gave no answer within ${limit / 1000} seconds, so the job was stopped; it can be tried again.`;

// The reader of the job running, if any.
let forwardreading = null;

class readtimeout extends Error {}

class forwardreader {
  constructor(file) {
    this.file = file;
    this.stream = null;
    this.buffer = new ArrayBuffer(forwardpiece);
    this.start = 0; // where the piece held lies in the file
    this.length = 0;
    this.pending = null; // the read asked for and not yet answered
    forwardreading = this;
  }

  // One read of the stream, within the time limit.
  async readwithin(view) {
    let timer = null;
    this.pending = this.stream.read(view);
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new readtimeout(readlimitsentence(readlimit))), readlimit, this);
    });
    try {
      return await Promise.race([this.pending, limit]);
    } finally {
      clearTimeout(timer);
      this.pending = null;
    }
  }

  async nextpiece() {
    const start = this.start + this.length;
    let filled = 0;
    while (filled < forwardpiece) {
      const { done, value } = await this.readwithin(new Uint8Array(this.buffer, filled, forwardpiece - filled));
      // The buffer comes back with every answer, the last one included.
      if (value) this.buffer = value.buffer;
      if (done) break;
      filled += value.length;
    }
    if (filled === 0) throw new Error('the archive ended before the data it declares');
    this.start = start;
    this.length = filled;
  }

  // At least one and at most `length` of the bytes at `offset`; valid
  // until the next call.
  async bytesat(offset, length) {
    const end = this.start + this.length;
    if (!this.stream || offset < this.start || offset - end > forwardpiece) {
      if (this.stream) this.stream.cancel().catch(() => {});
      this.stream = this.file.slice(offset).stream().getReader({ mode: 'byob' });
      this.start = offset;
      this.length = 0;
    }
    while (offset >= this.start + this.length) await this.nextpiece();
    const from = offset - this.start;
    return new Uint8Array(this.buffer, from, Math.min(length, this.length - from));
  }

  // Ends the stream; the job is done with the reader.
  close() {
    if (this.stream) this.stream.cancel().catch(() => {});
    this.stream = null;
    if (forwardreading === this) forwardreading = null;
  }
}
