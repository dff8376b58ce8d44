// The code's reads of a File, through WORKERFS: a read ahead, or, where
// the worker cannot read a File (readwayof), the page's reads. The jobs'
// own reads of the archive are forwardreader.js's.
//
// Takes: the ways to read (forwardreader.js), the archive open
// (openjob.js), the job running (worker.js), progress.
// Gives: workerfs, setupfs, forgetreads.
import { forwardpiece, readtimeout, readwayof, pageread, withinlimit } from './forwardreader.js';
import { archive } from './openjob.js';
import { jobrunning } from './worker.js';
import { advance } from './progress.js';
import { FS, Asyncify } from 'kolvatraweb';

// Every read of a File for the code goes through here. A File that can no
// longer be read (changed or gone on the disk) is a read error for the
// code, as a failing disk is for the commands.
function readfile(blob, start, end) {
  try {
    return new Uint8Array(new FileReaderSync().readAsArrayBuffer(blob.slice(start, end)));
  } catch (error) {
    throw new FS.ErrnoError(29 /* EIO */);
  }
}

// Where the page reads for the worker (readwayof), a read of the code that
// has to wait for it suspends the code (Asyncify) until the page answers;
// the code then makes the same call again, and finds the bytes here: the
// last two pieces the page handed over, each {blob, start, bytes}, two as
// one call may read twice (into the code's buffer, then on into the C
// library's), each read served from the piece that holds its start. A
// read that fails is a read error for the code, as readfile's is; one with
// no answer within the time limit fails the job, and the code is never
// woken: the page ends this worker.
let pagepieces = [];
let pagefailed = false;

// At least one of the `length` bytes at `position`, or undefined while
// the code is being suspended.
function readthroughpage(blob, position, length) {
  if (Asyncify.state === Asyncify.State.Rewinding) {
    Asyncify.handleSleep(() => {});
    if (pagefailed) {
      pagefailed = false;
      throw new FS.ErrnoError(29 /* EIO */);
    }
  }
  const piece = pagepieces.find((held) => held.blob === blob && position >= held.start &&
                                          position < held.start + held.bytes.length);
  if (piece) {
    const from = position - piece.start;
    return piece.bytes.subarray(from, Math.min(from + length, piece.bytes.length));
  }
  const end = Math.min(blob.size, position + Math.min(Math.max(length, workerfsahead), forwardpiece));
  Asyncify.handleSleep((wakeup) => {
    withinlimit(pageread(blob, position, end)).then((buffer) => {
      pagepieces = [...pagepieces.slice(-1), { blob, start: position, bytes: new Uint8Array(buffer) }];
      wakeup();
    }, (error) => {
      if (error instanceof readtimeout) {
        postMessage({ type: 'failed', job: jobrunning, message: error.message });
        return;
      }
      pagefailed = true;
      wakeup();
    });
  });
  return undefined;
}

export let workerfs = null;

// Each read of a File crosses to the browser and back, which can take
// milliseconds on a busy machine, so the code's small reads are served
// from one read of `workerfsahead` bytes ahead.
const workerfsahead = 1024 * 1024;
let ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };

export function setupfs() {
  workerfs = FS.filesystems.WORKERFS;
  workerfs.stream_ops.read = (stream, buffer, offset, length, position) => {
    const blob = stream.node.contents;
    if (position >= blob.size) return 0;
    let bytes;
    if (readwayof(blob) === 'page') {
      bytes = readthroughpage(blob, position, length);
      if (bytes === undefined) return 0;
    } else if (ahead.blob === blob && position >= ahead.start && position + length <= ahead.start + ahead.bytes.length) {
      bytes = ahead.bytes.subarray(position - ahead.start, position - ahead.start + length);
    } else if (length < workerfsahead) {
      ahead = { blob, start: position, bytes: readfile(blob, position, Math.min(blob.size, position + workerfsahead)) };
      bytes = ahead.bytes.subarray(0, Math.min(length, ahead.bytes.length));
    } else {
      bytes = readfile(blob, position, position + length);
    }
    buffer.set(bytes, offset);
    if (blob === archive) advance(position + bytes.length);
    return bytes.length;
  };
  FS.mkdir('/archive');
  FS.mkdir('/pack');
}

// Forgets the bytes read ahead and the pieces the page handed over: the
// File they are of is no longer mounted.
export function forgetreads() {
  ahead = { blob: null, start: 0, bytes: new Uint8Array(0) };
  pagepieces = [];
}
