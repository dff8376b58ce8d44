// The deflate of the zip's pieces, after fflate's script: in each deflate
// worker that the zip's worker starts (zipdeflate.js), whose script ends
// with `onmessage = deflatemessage` and says 'started', and in the zip's
// worker itself where
// it cannot start one. A piece is {id, bytes, last}; one that is the last
// of its file (a small file is one piece) is deflated as a stream of its
// own, any other ends with a sync flush, at a byte's boundary, so that the
// next piece's stream follows it as the same file's data. A worker is
// sent a copy of the bytes, and hands back only the outputs.
//
// Takes: fflate.
// Gives: deflatepieces, deflatemessage.
import { fflate } from 'fflate';

// Sets each piece's `output`; returns the outputs' buffers.
export function deflatepieces(level, pieces) {
  const buffers = new Set();
  for (const piece of pieces) {
    if (piece.last) {
      piece.output = fflate.deflateSync(piece.bytes, { level });
    } else {
      const parts = [];
      const deflate = new fflate.Deflate({ level }, (data) => parts.push(data));
      deflate.push(piece.bytes);
      deflate.flush(true);
      piece.output = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
      let at = 0;
      for (const part of parts) {
        piece.output.set(part, at);
        at += part.length;
      }
    }
    buffers.add(piece.output.buffer);
  }
  return [...buffers];
}

// A deflate worker's message, {id, level, pieces}: the pieces' outputs,
// handed back.
export function deflatemessage(event) {
  const { id, level, pieces } = event.data;
  const buffers = deflatepieces(level, pieces);
  postMessage({ id, outputs: pieces.map((piece) => piece.output) }, buffers);
}
