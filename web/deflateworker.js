// The deflate of the zip's pieces: in each deflate worker that the page
// starts for a deflated zip (pagejobs.js), whose script is fflate's, then
// this file's, then `onmessage = deflateport`, and in the zip's worker
// itself where it has none. A piece is {bytes, whole, last}. A file that is
// one piece (`whole`) is deflated by the engine's own CompressionStream
// ('deflate-raw', at its one fixed level), which makes no garbage of its
// own in the page: fflate allocates its tables afresh for each file, and a
// dozen workers doing so at once each ran at a fifth of one alone. A larger
// file's pieces are deflated by fflate at `level`, each alone: one that is
// not its file's last ends with a sync flush, at a byte's boundary, so
// that the next piece's stream follows it as the same file's data.
//
// Takes: fflate.
// Gives: deflatepieces, deflateport.
import { fflate } from 'fflate';

// A whole file's bytes deflated, as one Uint8Array of its own.
async function deflatewhole(bytes) {
  const stream = new CompressionStream('deflate-raw');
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
  return joined(parts);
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

// Sets each piece's `output`.
export async function deflatepieces(level, pieces) {
  for (const piece of pieces) {
    if (piece.whole) {
      piece.output = await deflatewhole(piece.bytes);
    } else if (piece.last) {
      piece.output = fflate.deflateSync(piece.bytes, { level });
    } else {
      const parts = [];
      const deflate = new fflate.Deflate({ level }, (data) => parts.push(data));
      deflate.push(piece.bytes);
      deflate.flush(true);
      piece.output = joined(parts);
    }
  }
}

// A deflate worker's start: the page hands it the port of the zip's
// worker, which sends it {id, level, pieces}, each piece's bytes handed
// over, and is handed back {id, outputs, inputs} (the bytes too, which a
// stored entry is written from), or {id, error}.
export function deflateport(event) {
  const [port] = event.ports;
  port.onmessage = async ({ data: { id, level, pieces } }) => {
    try {
      await deflatepieces(level, pieces);
    } catch (error) {
      port.postMessage({ id, error: String(error && error.message ? error.message : error) });
      return;
    }
    const buffers = new Set();
    for (const piece of pieces) buffers.add(piece.output.buffer).add(piece.bytes.buffer);
    port.postMessage({ id, outputs: pieces.map((piece) => piece.output), inputs: pieces.map((piece) => piece.bytes) },
                     [...buffers]);
  };
  port.postMessage('started');
}
