// The deflated zip's data, deflated in workers of its own, one a core
// (fflate, as package-lock.json pins it, in each): every file is read
// forward as for the stored zip, its CRC-32 taken as it is read, and
// handed to the workers in pieces of `zipdeflatepiece` bytes; the small
// files of a stretch of the archive go in one message, each deflated in
// one call. The entries are written in the archive's order as their
// pieces come back, whatever the number of workers or the order they
// answer in: a piece's deflated bytes depend on its bytes alone, so the
// zip is the same from run to run. An entry that deflate does not shrink
// is stored instead, as Info-ZIP and 7-Zip do; so every entry's local
// header holds its CRC and sizes, and none needs a data descriptor.
//
// Takes: the deflate workers' script, the deflate of the pieces where no
// worker starts (deflateworker.js), the zip's records and its CRC-32
// (zipwriter.js), an entry's bytes (entrybytes.js).
// Gives: zipdeflatefiles.
import { zipdeflatesource } from 'deflatescript';
import { deflatepieces } from './deflateworker.js';
import { zipbytes, zipsliced, zipcrc } from './zipwriter.js';
import { entryparts, entrychecked } from './entrybytes.js';

const zipdeflatelevel = 6;
// The workers started: one for each core but the one that reads (a test
// sets another number). None in firefox-esr: there, on a loaded machine
// (the page's tests run side by side), the zip's worker at times stopped for
// good once it had started a dozen of them, so that no time limit of its own
// could fire; with none, it passes every such run. There the zip's worker
// deflates the pieces itself, which makes the same bytes.
const zipnestedworkers = !/\bFirefox\//.test(navigator.userAgent);
let zipdeflaters = zipnestedworkers ? Math.max(1, (navigator.hardwareConcurrency || 2) - 1) : 0;
const zipdeflatepiece = 4 * 1024 * 1024;
// Small files go to a worker together, up to this many bytes a message.
const zipdeflatemessage = 1024 * 1024;
// Bytes read and handed to the workers, and not yet taken back.
const zipdeflateahead = 64 * 1024 * 1024;
// Milliseconds a worker has to answer a message (of a few MiB).
const zipdeflatewait = 15 * 1000;

// The workers, each with the number of messages it has not answered.
// Where this worker cannot start one (WebKit's, from file://, where a
// worker's blob: URL is refused as insecure), it deflates the pieces
// itself, the same way, one message at a time.
class zipdeflatepool {
  constructor(count) {
    this.workers = [];
    this.waiting = new Map(); // piece id -> {resolve, reject}
    this.pieces = []; // the pieces of the next message
    this.bytes = 0; // their bytes
    this.messages = []; // messages waiting for a worker that has started
    this.id = 0;
    this.url = URL.createObjectURL(new Blob([zipdeflatesource], { type: 'text/javascript' }));
    for (let i = 0; i < count; i++) {
      let worker;
      try {
        // Named in its URL's fragment, which the tests go by.
        worker = new Worker(`${this.url}#deflate`);
      } catch {
        break;
      }
      // A worker that does not say it started within `zipdeflatewait` ends
      // them all, as one that gives no answer does (lost).
      const held = { worker, busy: 0, started: false, sent: new Map() }; // message id -> {pieces, timer}
      held.starting = setTimeout(() => this.lost(), zipdeflatewait);
      worker.onmessage = (event) => {
        if (event.data === 'started') {
          clearTimeout(held.starting);
          held.started = true;
        } else {
          const message = held.sent.get(event.data.id);
          if (!message) return;
          clearTimeout(message.timer);
          held.sent.delete(event.data.id);
          held.busy--;
          message.pieces.forEach((piece, index) => (piece.output = event.data.outputs[index]));
          this.answered(message.pieces);
        }
        this.post();
      };
      worker.onerror = (event) => {
        event.preventDefault();
        this.failed(new Error(`a deflate worker failed: ${event.message || 'no reason given'}`));
      };
      this.workers.push(held);
    }
  }

  // The piece {bytes, output} once `bytes` are deflated, `last` whether
  // they end their file.
  deflate(bytes, last) {
    const id = ++this.id;
    const answer = new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    this.pieces.push({ id, bytes, last });
    this.bytes += bytes.length;
    if (this.bytes >= zipdeflatemessage) this.send();
    return answer;
  }

  // Hands the pieces gathered on, as one message.
  send() {
    if (this.pieces.length === 0) return;
    this.messages.push(this.pieces);
    this.pieces = [];
    this.bytes = 0;
    this.post();
  }

  // Posts each message waiting to the started worker with the fewest
  // messages, a copy of its pieces' bytes. In firefox-esr, with a dozen
  // workers on a loaded machine, a message at times got no answer, and
  // the zip waited for good, however often it was sent again; so once a
  // worker does not say it started, or does not answer, within
  // `zipdeflatewait`, every worker is ended and the rest is deflated here,
  // which makes the same bytes.
  post() {
    if (this.workers.length === 0) {
      for (const pieces of this.messages.splice(0)) {
        deflatepieces(zipdeflatelevel, pieces);
        this.answered(pieces);
      }
      return;
    }
    const started = this.workers.filter((held) => held.started);
    while (this.messages.length > 0 && started.length > 0) {
      const held = started.reduce((least, each) => (each.busy < least.busy ? each : least));
      const pieces = this.messages.shift();
      const id = ++this.id;
      held.busy++;
      held.sent.set(id, { pieces, timer: setTimeout(() => this.lost(), zipdeflatewait) });
      held.worker.postMessage({ id, level: zipdeflatelevel, pieces: pieces.map(({ bytes, last }) => ({ bytes, last })) });
    }
  }

  lost() {
    for (const held of this.workers) {
      clearTimeout(held.starting);
      held.worker.terminate();
      for (const { pieces, timer } of held.sent.values()) {
        clearTimeout(timer);
        this.messages.unshift(pieces);
      }
      held.sent.clear();
    }
    this.workers = [];
    this.post();
  }

  answered(pieces) {
    for (const piece of pieces) {
      this.waiting.get(piece.id).resolve(piece);
      this.waiting.delete(piece.id);
    }
  }

  failed(error) {
    for (const { reject } of this.waiting.values()) reject(error);
    this.waiting.clear();
  }

  close() {
    for (const { worker, sent, starting } of this.workers) {
      clearTimeout(starting);
      worker.terminate();
      for (const { timer } of sent.values()) clearTimeout(timer);
    }
    URL.revokeObjectURL(this.url);
  }
}

// An entry on its way: its file, the CRC of its bytes read so far, its
// pieces handed to the workers and not yet taken back, whether every
// piece is handed over, and what was taken back: a one-piece file's piece,
// or a larger file's deflated bytes gathered into Blobs.
function zipdeflating(file) {
  return { file, crc: 0, pieces: [], read: false, piece: null, deflated: null, compressed: 0 };
}

// Takes back the first entry's next piece, or, every piece taken, writes
// the entry and drops it.
async function zipdeflatenext(queue, state, writer, archive) {
  const item = queue[0];
  if (item.pieces.length > 0) {
    const piece = await item.pieces.shift();
    state.ahead -= piece.bytes.length;
    item.compressed += piece.output.length;
    if (item.file.size <= zipdeflatepiece) item.piece = piece;
    else (item.deflated ||= new zipbytes()).put(piece.output);
    return;
  }
  queue.shift();
  const { file } = item;
  if (file.directory) {
    writer.directory(file.name);
    return;
  }
  const shrunk = item.compressed < file.size;
  const entry = { name: file.name, method: shrunk ? 8 : 0, crc: item.crc, size: file.size,
                  compressed: shrunk ? item.compressed : file.size };
  writer.header(entry);
  if (shrunk && item.piece) writer.data(item.piece.output);
  else if (shrunk) writer.dataparts(item.deflated.blobparts(), item.compressed);
  else if (file.size > 0 && file.size < zipsliced) writer.data(item.piece.bytes);
  else if (file.size > 0) writer.dataparts(entryparts(archive, file), file.size);
  writer.ended(entry);
}

// Writes the entries of `files` into `writer`, their data deflated, read
// through `reader`.
export async function zipdeflatefiles(writer, archive, reader, files, advance) {
  const pool = new zipdeflatepool(zipdeflaters);
  const queue = [];
  const state = { ahead: 0 };
  try {
    for (const file of files) {
      const item = zipdeflating(file);
      queue.push(item);
      const size = file.directory ? 0 : file.size;
      let piece = new Uint8Array(Math.min(size, zipdeflatepiece));
      let filled = 0;
      let done = 0;
      for await (const bytes of file.directory ? [] : entrychecked(reader, file, advance)) {
        item.crc = zipcrc(item.crc, bytes);
        for (let at = 0; at < bytes.length; ) {
          const length = Math.min(bytes.length - at, piece.length - filled);
          piece.set(bytes.subarray(at, at + length), filled);
          at += length;
          filled += length;
          done += length;
          if (filled < piece.length) continue;
          const answer = pool.deflate(piece, done === size);
          answer.catch(() => {}); // a failure is met where the piece is taken back
          item.pieces.push(answer);
          state.ahead += piece.length;
          piece = new Uint8Array(Math.min(size - done, zipdeflatepiece));
          filled = 0;
        }
        if (state.ahead < zipdeflateahead) continue;
        pool.send();
        while (state.ahead >= zipdeflateahead) await zipdeflatenext(queue, state, writer, archive);
      }
      item.read = true;
    }
    pool.send();
    while (queue.length > 0) await zipdeflatenext(queue, state, writer, archive);
  } finally {
    pool.close();
  }
}
