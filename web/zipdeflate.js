// The deflated zip's data, deflated in the workers the page starts for it
// (pagejobs.js), each reached through a MessagePort that the page hands
// this worker with the job: every file is read forward as for the stored
// zip and handed to the workers in pieces of `zipdeflatepiece` bytes, each
// piece's bytes handed over and handed back with its output; the small
// files of a stretch of the archive go in one message, each deflated in
// one call (deflateworker.js says how). A file of one piece has its CRC-32
// taken where it is deflated; a larger one's is taken here as it is read.
// The entries are written in the archive's order as their pieces come
// back, whatever the number of workers or the order they answer in: a
// piece's deflated bytes depend on its bytes alone, so the zip is the same
// from run to run. An entry that deflate does not shrink is stored
// instead, as Info-ZIP and 7-Zip do; so every entry's local header holds
// its CRC and sizes, and none needs a data descriptor.
//
// Takes: the deflate of the pieces where no worker answers
// (deflateworker.js), the zip's records and its CRC-32 (zipwriter.js), an
// entry's bytes (entrybytes.js), reads of the File (forwardreader.js).
// Gives: zipdeflatewith, zipdeflatefiles.
import { deflatepieces } from './deflateworker.js';
import { zipbytes, zipsliced, zipcrc } from './zipwriter.js';
import { entryparts, entrychecked } from './entrybytes.js';
import { readslice } from './forwardreader.js';

// fflate's level, for the pieces of larger files (CompressionStream, for
// whole files, has the one its engine gives it).
const zipdeflatelevel = 6;
// A file up to this size is one piece, deflated whole by CompressionStream
// in one worker; a larger one is cut into pieces of this size for fflate.
// The engine's deflate runs several times as fast as fflate's: with pieces
// of 4 MiB, the mixed workload's files of 4-12 MiB (a quarter of its
// bytes) went to fflate, and its zip took 1.1 s in chromium; whole, 0.8 s,
// with no higher a peak.
const zipdeflatepiece = 16 * 1024 * 1024;
// Small files go to a worker together, up to this many bytes a message.
const zipdeflatemessage = 1024 * 1024;
// Bytes read and handed to the workers, and not yet taken back.
const zipdeflateahead = 64 * 1024 * 1024;
// Milliseconds a worker has to answer a message (of a few MiB), or to say
// it started (a test sets another number).
let zipdeflatewait = 15 * 1000;
// Messages a worker holds at once: the one it deflates and the next, so
// that a message's time limit runs for its own deflate and one before it,
// not for all those a slow worker would otherwise be handed.
const zipdeflateheld = 2;

// A turn of the event loop, taken after each message handed on: the
// forward reader's next piece and the workers' answers arrive as tasks,
// which wait while the reads of the piece held are taken (each only a
// microtask away), so that the reads would otherwise wait for the
// deflates and the deflates for the reads (0.1 s of 1.3 in chromium).
const zipturn = new MessageChannel();
const zipyield = () => new Promise((resolve) => {
  zipturn.port1.onmessage = resolve;
  zipturn.port2.postMessage(null);
});

// The ports of the deflate workers that the page started for the next
// zip, which it takes.
const zipdeflateports = [];

export function zipdeflatewith(ports) {
  zipdeflateports.splice(0, zipdeflateports.length, ...ports);
}

// The workers, each with the number of messages it has not answered. With
// none (the page started none, or they were lost), the pieces are
// deflated here, the same way, one message at a time.
class zipdeflatepool {
  constructor(ports, archive) {
    this.archive = archive;
    this.workers = [];
    this.waiting = new Map(); // piece id -> {resolve, reject}
    this.pieces = []; // the pieces of the next message
    this.bytes = 0; // their bytes
    this.messages = []; // messages waiting for a worker that has started
    this.local = Promise.resolve(); // the messages deflated here, one after another
    this.id = 0;
    this.sent = 0; // messages handed on
    for (const port of ports) {
      // A worker that does not say it started within `zipdeflatewait` ends
      // them all, as one that gives no answer does (lost).
      const held = { port, busy: 0, started: false, sent: new Map() }; // message id -> {pieces, timer}
      held.starting = setTimeout(() => this.lost(), zipdeflatewait);
      port.onmessage = (event) => {
        if (event.data === 'started') {
          clearTimeout(held.starting);
          held.started = true;
        } else {
          const message = held.sent.get(event.data.id);
          if (!message) return;
          clearTimeout(message.timer);
          held.sent.delete(event.data.id);
          held.busy--;
          if (event.data.error !== undefined) {
            this.failed(new Error(`a deflate worker failed: ${event.data.error}`));
            return;
          }
          message.pieces.forEach((piece, index) => {
            piece.output = event.data.outputs[index];
            piece.compressed = event.data.compressed[index];
            piece.crc = event.data.crcs[index];
            piece.bytes = event.data.inputs[index];
          });
          this.answered(message.pieces);
        }
        this.post();
      };
      this.workers.push(held);
    }
  }

  // The piece {bytes, output, compressed, crc} once `bytes`, the `length`
  // bytes at `at` of `file`, are deflated; `whole` whether they are the
  // whole file (which gives its `crc`), `last` whether they end it.
  deflate(file, at, bytes, last) {
    const id = ++this.id;
    const answer = new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
    this.pieces.push({ id, file, at, length: bytes.length, bytes, whole: at === 0 && last, last });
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
    this.sent++;
    this.post();
  }

  // Posts each message waiting to the started worker with the fewest
  // messages, while one holds fewer than `zipdeflateheld`, its pieces'
  // bytes handed over. In firefox-esr, with a dozen workers on a loaded
  // machine, a message at times got no answer, and the zip waited for
  // good, however often it was sent again; so once a worker does not say
  // it started, or does not answer, within `zipdeflatewait`, every worker
  // is ended and the rest is deflated here, which makes the same bytes.
  post() {
    if (this.workers.length === 0) {
      for (const pieces of this.messages.splice(0)) {
        this.local = this.local.then(() => this.deflatehere(pieces)).catch((error) => this.failed(error));
      }
      return;
    }
    while (this.messages.length > 0) {
      const free = this.workers.filter((held) => held.started && held.busy < zipdeflateheld);
      if (free.length === 0) return;
      const held = free.reduce((least, each) => (each.busy < least.busy ? each : least));
      const pieces = this.messages.shift();
      const id = ++this.id;
      held.busy++;
      held.sent.set(id, { pieces, timer: setTimeout(() => this.lost(), zipdeflatewait) });
      const buffers = new Set(pieces.map((piece) => piece.bytes.buffer));
      held.port.postMessage({ id, level: zipdeflatelevel,
                              pieces: pieces.map(({ bytes, whole, last }) => ({ bytes, whole, last })) }, [...buffers]);
    }
  }

  // Deflates a message's pieces here; the bytes of those handed to a
  // worker that was lost are read again, in the way this worker reads the
  // File (the page reads them where it cannot, as in WebKit from file://),
  // within the read limit, zeros past the bytes the archive holds.
  async deflatehere(pieces) {
    for (const piece of pieces) {
      if (piece.bytes.length === piece.length) continue;
      const { file } = piece;
      piece.bytes = new Uint8Array(piece.length);
      const start = file.offset + piece.at;
      const end = file.offset + Math.min(piece.at + piece.length, file.held);
      if (end <= start) continue;
      piece.bytes.set(new Uint8Array(await readslice(this.archive, start, end)));
    }
    await deflatepieces(zipdeflatelevel, pieces);
    this.answered(pieces);
  }

  lost() {
    for (const held of this.workers) {
      clearTimeout(held.starting);
      held.port.close();
      for (const { pieces, timer } of held.sent.values()) {
        clearTimeout(timer);
        this.messages.unshift(pieces);
      }
      held.sent.clear();
    }
    this.workers = [];
    // The page ends them.
    postMessage({ type: 'deflatelost' });
    this.post();
  }

  // Once the zip has failed, the pieces it was waiting for are waited for
  // no more, and their answers are dropped.
  answered(pieces) {
    for (const piece of pieces) {
      const waiting = this.waiting.get(piece.id);
      if (!waiting) continue;
      waiting.resolve(piece);
      this.waiting.delete(piece.id);
    }
  }

  failed(error) {
    for (const { reject } of this.waiting.values()) reject(error);
    this.waiting.clear();
  }

  close() {
    for (const { port, sent, starting } of this.workers) {
      clearTimeout(starting);
      port.close();
      for (const { timer } of sent.values()) clearTimeout(timer);
    }
  }
}

// An entry on its way: its file, its CRC-32 (a larger file's, of its bytes
// read so far), its pieces handed to the workers and not yet taken back,
// and what was taken back: a one-piece file's piece, or a larger file's
// deflated bytes gathered into Blobs.
function zipdeflating(file) {
  return { file, crc: 0, pieces: [], piece: null, deflated: null, compressed: 0 };
}

// Takes back the first entry's next piece, or, every piece taken, writes
// the entry and drops it.
async function zipdeflatenext(queue, state, writer, archive) {
  const item = queue[0];
  if (item.pieces.length > 0) {
    const piece = await item.pieces.shift();
    state.ahead -= piece.length;
    item.compressed += piece.compressed;
    if (item.file.size <= zipdeflatepiece) {
      item.piece = piece;
      item.crc = piece.crc;
    } else {
      (item.deflated ||= new zipbytes()).put(piece.output);
    }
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
  const pool = new zipdeflatepool(zipdeflateports.splice(0), archive);
  const queue = [];
  const state = { ahead: 0 };
  let yielded = 0;
  try {
    for (const file of files) {
      const item = zipdeflating(file);
      queue.push(item);
      const size = file.directory ? 0 : file.size;
      let piece = new Uint8Array(Math.min(size, zipdeflatepiece));
      let filled = 0;
      let done = 0;
      for await (const bytes of file.directory ? [] : entrychecked(reader, file, advance)) {
        if (size > zipdeflatepiece) item.crc = zipcrc(item.crc, bytes);
        for (let at = 0; at < bytes.length; ) {
          const length = Math.min(bytes.length - at, piece.length - filled);
          piece.set(bytes.subarray(at, at + length), filled);
          at += length;
          filled += length;
          done += length;
          if (filled < piece.length) continue;
          const answer = pool.deflate(file, done - piece.length, piece, done === size);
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
      if (pool.sent !== yielded) {
        yielded = pool.sent;
        await zipyield();
      }
    }
    pool.send();
    while (queue.length > 0) await zipdeflatenext(queue, state, writer, archive);
  } finally {
    pool.close();
  }
}
