// The code's reads of a File, through WORKERFS: a read ahead, or, where
// the worker cannot read a File (readwayof), the page's reads. The jobs'
// own reads of the archive are forwardreader.js's.
//
// Takes: the ways to read (forwardreader.js), the archive open
// (openjob.js), the job running (worker.js), progress.
// Gives: workerfs, setupfs, forgetreads.
import { forwardpiece, readtimeout, readslice } from './forwardreader.js';
import { archive } from './openjob.js';
import { jobrunning } from './worker.js';
import { advance } from './progress.js';
import { FS, Asyncify } from 'kolvatraweb';

// The code's reads are synchronous, and a read of a File (a File slice,
// by the worker or, where it cannot, by the page: readwayof) answers in
// its own time, with a cost of its own (about as much as reading a few
// hundred KiB) besides its bytes'. So the code's reads are served from
// pieces of the File read ahead of it, several in flight at once: a read
// whose bytes are not here yet suspends the code (Asyncify) until they
// are; the code then makes the same call again, and finds them. A walk
// that reads headers and skips over data reads on in order, so the pieces
// ahead are what it reads next; a read elsewhere (a seek behind, or past
// the pieces) starts again there, with one piece. The pieces, each {blob,
// start, end, bytes, failed}, bytes null until its read answers, are held
// from the one before the piece in use on: one call may read twice (into
// the code's buffer, then on into the C library's), and after a
// suspension the call reads both again. A read that fails is a read error
// for the code, as a failing disk is for the commands; one with no answer
// within the time limit fails the job, and the code is never woken: the
// page ends this worker.
const workerfsahead = 1024 * 1024;
const workerfsmostahead = 4;
let aheadpieces = [];
let aheadwanted = 1; // how many pieces to keep in flight past the one in use
let readfailed = false;

function readpiece(blob, start, end) {
  const piece = { blob, start, end, bytes: null, failed: null, answered: null };
  piece.answered = readslice(blob, start, end).then((buffer) => {
    piece.bytes = new Uint8Array(buffer);
  }, (error) => {
    piece.failed = error;
  });
  return piece;
}

// At least one of the `length` bytes at `position`, or undefined while
// the code is being suspended.
function readahead(blob, position, length) {
  if (Asyncify.state === Asyncify.State.Rewinding) {
    Asyncify.handleSleep(() => {});
    if (readfailed) {
      readfailed = false;
      throw new FS.ErrnoError(29 /* EIO */);
    }
  }
  let at = aheadpieces.findIndex((piece) => piece.blob === blob && position >= piece.start && position < piece.end);
  if (at < 0) {
    aheadwanted = 1;
    aheadpieces = [readpiece(blob, position, Math.min(blob.size, position + Math.min(Math.max(length, workerfsahead), forwardpiece)))];
    at = 0;
  } else if (at > 0) {
    aheadwanted = Math.min(workerfsmostahead, aheadwanted * 2);
    aheadpieces = aheadpieces.slice(at - 1);
    at = 1;
  }
  for (let last = aheadpieces.at(-1); aheadpieces.length - 1 - at < aheadwanted && last.end < blob.size;
       last = aheadpieces.at(-1))
    aheadpieces.push(readpiece(blob, last.end, Math.min(blob.size, last.end + workerfsahead)));
  const piece = aheadpieces[at];
  if (piece.bytes === null) {
    Asyncify.handleSleep((wakeup) => {
      piece.answered.then(() => {
        if (piece.failed instanceof readtimeout) {
          postMessage({ type: 'failed', job: jobrunning, message: piece.failed.message });
          return;
        }
        if (piece.failed) {
          aheadpieces = [];
          readfailed = true;
        }
        wakeup();
      });
    });
    return undefined;
  }
  const from = position - piece.start;
  return piece.bytes.subarray(from, Math.min(from + length, piece.bytes.length));
}

export let workerfs = null;

export function setupfs() {
  workerfs = FS.filesystems.WORKERFS;
  workerfs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const blob = stream.node.contents;
    if (position >= blob.size) return 0;
    const bytes = readahead(blob, position, length);
    if (bytes === undefined) return 0;
    buffer.set(bytes, offset);
    if (blob === archive) advance(position + bytes.length);
    return bytes.length;
  };
  FS.mkdir('/archive');
  FS.mkdir('/pack');
}

// Forgets the pieces read ahead: the File they are of is no longer
// mounted.
export function forgetreads() {
  aheadpieces = [];
  aheadwanted = 1;
}
