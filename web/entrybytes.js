// An entry's bytes as kolvatra writes them: the bytes the archive holds of
// it (`held` of them, at `offset`), then zeros up to its `size`, where the
// archive is cut short before its data ends. The zip, the folder and the
// single download all take an entry's bytes from here, in one of two forms.
// The zips read them forward from the entry's header on, which is checked
// against the tree's digest of it first (entrychecked).
//
// Takes: the module's memory and its digest of a header (webtree.cpp),
// the message of an archive that changed (openjob.js).
// Gives: entryparts, entrypieces, entrychecked.
import { Module } from './bindings.js';
import { changedmessage } from './openjob.js';
import { HEAPU8 } from 'kolvatraweb';
import { namewidth, sizewidth, kindwidth } from '../archive/format.h';

const entryheaderbytes = namewidth + sizewidth + kindwidth;

const entryzeros = new Uint8Array(1024 * 1024);
const entryzeroblob = new Blob([entryzeros]);

// As Blob parts, with no byte read: a slice of the File, then slices of
// one Blob of zeros.
export function entryparts(archive, entry) {
  const parts = [];
  if (entry.held > 0) parts.push(archive.slice(entry.offset, entry.offset + entry.held));
  for (let left = entry.size - entry.held; left > 0; left -= entryzeroblob.size)
    parts.push(left >= entryzeroblob.size ? entryzeroblob : entryzeroblob.slice(0, left));
  return parts;
}

// The module's copy of the header checked, allocated at the first check.
let entryheaderat = 0;

// Reads the header right before the entry's data through `reader` and
// fails the job with changedmessage unless it still holds what the walk
// read there when the tree was made (`entry.header`, its digest: the
// tree's headers, web/pagetree.h): the same name, size and kind. A File
// replaced on the disk by another of its size and time, which reads as the
// other now, or a header changed in place, is told here before any of the
// entry's bytes are taken.
async function entryheld(reader, entry) {
  if (entryheaderat === 0) entryheaderat = Module._malloc(entryheaderbytes);
  const start = entry.offset - entryheaderbytes;
  for (let at = 0; at < entryheaderbytes; ) {
    const piece = await reader.bytesat(start + at, entryheaderbytes - at);
    HEAPU8.set(piece, entryheaderat + at);
    at += piece.length;
  }
  if (Module._webheaderdigest(entryheaderat) >>> 0 !== entry.header) throw new Error(changedmessage);
}

// As pieces read forward from the archive through `reader` (a
// forwardreader), each valid until the next is asked for;
// `advance(bytes)` is told of each.
export async function* entrypieces(reader, entry, advance) {
  for (let at = 0; at < entry.held; ) {
    const piece = await reader.bytesat(entry.offset + at, entry.held - at);
    yield piece;
    at += piece.length;
    advance(piece.length);
  }
  for (let at = entry.held; at < entry.size; ) {
    const zeros = entryzeros.subarray(0, Math.min(entryzeros.length, entry.size - at));
    yield zeros;
    at += zeros.length;
    advance(zeros.length);
  }
}

// As entrypieces, the entry's header read and checked first (entryheld):
// the zips' reads, which so need no walk of the archive again at the end.
export async function* entrychecked(reader, entry, advance) {
  await entryheld(reader, entry);
  yield* entrypieces(reader, entry, advance);
}
