// The deflate of the zip's pieces: in each deflate worker that the page
// starts for a deflated zip (pagejobs.js), whose script is fflate's, then
// this file's, then `onmessage = deflateport`, and in the zip's worker
// itself where it has none. A piece is {bytes, whole, last}. A file that is
// one piece (`whole`) is deflated by the engine's own CompressionStream, at
// its one fixed level, which makes no garbage of its own in the page:
// fflate allocates its tables afresh for each file, and a dozen workers
// doing so at once each ran at a fifth of one alone. The stream is a gzip
// one, whose member holds the file's deflated data and, in its trailer,
// the CRC-32 of its bytes, so that the zip's worker need not take it. A
// larger file's pieces are deflated by fflate at `level`, each alone: one
// that is not its file's last ends with a sync flush, at a byte's
// boundary, so that the next piece's stream follows it as the same file's
// data.
//
// Takes: fflate.
// Gives: deflatepieces, deflateport.
import { fflate } from 'fflate';

// The gzip header's flags: the fields that follow its first ten bytes.
const gzipextra = 4;
const gzipname = 8;
const gzipcomment = 16;
const gziphcrc = 2;

// A whole file's bytes deflated: {output, crc}, its output a view of a
// buffer of its own.
async function deflatewhole(bytes) {
  const stream = new CompressionStream('gzip');
  const writer = stream.writable.getWriter();
  // A failure is met where the output is read.
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const reader = stream.readable.getReader();
  const parts = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
  }
  const member = joined(parts);
  const view = new DataView(member.buffer);
  const flags = member[3];
  let start = 10;
  if (flags & gzipextra) start += 2 + view.getUint16(start, true);
  for (const field of [gzipname, gzipcomment]) {
    if (flags & field) start = member.indexOf(0, start) + 1;
  }
  if (flags & gziphcrc) start += 2;
  return { output: member.subarray(start, member.length - 8), crc: view.getUint32(member.length - 8, true) };
}

function joined(parts) {
  if (parts.length === 1 && parts[0].byteOffset === 0 && parts[0].byteLength === parts[0].buffer.byteLength)
    return parts[0];
  const output = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
  let at = 0;
  for (const part of parts) {
    output.set(part, at);
    at += part.length;
  }
  return output;
}

// Sets each piece's `output` and its length, `compressed`, and a whole
// file's `crc`. A whole file that deflate does not shrink is stored, from
// its bytes: its output is dropped (null).
export async function deflatepieces(level, pieces) {
  for (const piece of pieces) {
    if (piece.whole) {
      Object.assign(piece, await deflatewhole(piece.bytes));
      piece.compressed = piece.output.length;
      if (piece.compressed >= piece.bytes.length) piece.output = null;
      continue;
    } else if (piece.last) {
      piece.output = fflate.deflateSync(piece.bytes, { level });
    } else {
      const parts = [];
      const deflate = new fflate.Deflate({ level }, (data) => parts.push(data));
      deflate.push(piece.bytes);
      deflate.flush(true);
      piece.output = joined(parts);
    }
    piece.compressed = piece.output.length;
  }
}

// A deflate worker's start: the page hands it the port of the zip's
// worker, which sends it {id, level, pieces}, each piece's bytes handed
// over, and is handed back {id, outputs, compressed, crcs, inputs}: of a
// whole file, its CRC-32, and either its output or, where it is stored, its
// bytes, which it is written from; or {id, error}.
export function deflateport(event) {
  const [port] = event.ports;
  port.onmessage = async ({ data: { id, level, pieces } }) => {
    try {
      await deflatepieces(level, pieces);
    } catch (error) {
      port.postMessage({ id, error: String(error && error.message ? error.message : error) });
      return;
    }
    const outputs = pieces.map((piece) => piece.output);
    const inputs = pieces.map((piece) => (piece.output ? null : piece.bytes));
    const buffers = new Set();
    for (const bytes of [...outputs, ...inputs]) if (bytes) buffers.add(bytes.buffer);
    port.postMessage({ id, outputs, compressed: pieces.map((piece) => piece.compressed),
                       crcs: pieces.map((piece) => piece.crc), inputs }, [...buffers]);
  };
  port.postMessage('started');
}
