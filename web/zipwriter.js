// The zip's records, written here: a local header before each entry's
// data, with its CRC and sizes, as both zips know them before they write
// it (so no entry needs a data descriptor); the central directory, each
// record written as its entry ends; and the end records. ZIP64 goes
// exactly where a value does not fit in 32 bits: an entry whose local
// header starts at 0xFFFFFFFF or later takes its offset in a ZIP64 field
// of its central record, and says version 4.5 in both its records; the
// ZIP64 end records come where the count of entries, the directory's size
// or its offset do not fit. A file of the archive holds less than 2 GiB,
// so no entry's sizes ever need ZIP64.
//
// The zip is a Blob of Blobs: its own bytes are copied into pieces of
// `zipheldpiece` bytes, gathered into a Blob every `zipheldbytes`; the
// data of a large stored file goes in as Blob parts (slices of the File)
// and is never read into the page. As a Blob copies what it is made of,
// the pieces are used again after it, so a million small entries leave
// no object each behind but their bytes in the Blobs. The CRC-32 the
// records carry is the module's (webcrc.cpp), which keeps up with the reads.
//
// Takes: the module's memory and entry points.
// Gives: zipheldbytes, zipsliced, zipcrc, zipbytes, zipwriter.
import { Module } from './bindings.js';
import { HEAPU8 } from 'kolvatraweb';

export const zipheldbytes = 8 * 1024 * 1024;
const zipheldpiece = 1024 * 1024;
const zip32 = 0xffffffff;
const zipversion = 20;
const zip64version = 45;
// Made on Unix: the external attributes hold the mode.
const zipunix = 3 << 8;
const zipdirectorymode = 0o40755 * 0x10000;
const zipfilemode = 0o100644 * 0x10000;
const zipnameencoder = new TextEncoder();

// A stored file smaller than this is written from the bytes read for its
// CRC, copied; a larger one as a slice of the File, never read into the page.
export const zipsliced = 1024 * 1024;

// The module's buffer for the CRC-32, allocated at the first call.
const zipcrcbuffer = { pointer: 0, size: 1024 * 1024 };

// The CRC-32 of `bytes` after the bytes whose CRC-32 is `crc`.
export function zipcrc(crc, bytes) {
  if (zipcrcbuffer.pointer === 0) zipcrcbuffer.pointer = Module._malloc(zipcrcbuffer.size);
  for (let at = 0; at < bytes.length; at += zipcrcbuffer.size) {
    const part = bytes.subarray(at, at + zipcrcbuffer.size);
    HEAPU8.set(part, zipcrcbuffer.pointer);
    crc = Module._webcrc(crc, zipcrcbuffer.pointer, part.length);
  }
  return crc >>> 0;
}

// Bytes copied into pieces, then into Blobs; and bytes held as they are
// (hold) among them, copied only by the Blob they go into.
export class zipbytes {
  constructor() {
    this.parts = []; // the Blobs and Blob parts so far
    this.pieces = []; // the next Blob's parts: views of pieces filled, and bytes held
    this.heldbytes = 0; // the bytes of `pieces`
    this.filled = []; // the pieces whose bytes are in `pieces`, to fill again after the Blob
    this.spare = []; // pieces to fill again
    this.piece = new Uint8Array(zipheldpiece);
    this.view = new DataView(this.piece.buffer);
    this.cut = 0; // bytes of `piece` in `pieces` already
    this.used = 0; // bytes of `piece` used
    this.length = 0; // every byte so far
  }

  // Makes room for `length` bytes (at most a piece) at `used` in `piece`;
  // the caller writes them there, then calls `wrote`.
  room(length) {
    if (this.used + length > zipheldpiece) this.nextpiece();
  }

  wrote(length) {
    this.used += length;
    this.length += length;
  }

  // Puts the bytes of `piece` not in `pieces` yet there.
  cutpiece() {
    if (this.used === this.cut) return;
    this.pieces.push(this.piece.subarray(this.cut, this.used));
    this.heldbytes += this.used - this.cut;
    this.cut = this.used;
  }

  nextpiece() {
    this.cutpiece();
    this.filled.push(this.piece);
    this.piece = this.spare.pop() || new Uint8Array(zipheldpiece);
    this.view = new DataView(this.piece.buffer);
    this.used = this.cut = 0;
    if (this.heldbytes >= zipheldbytes) this.flush();
  }

  put(bytes) {
    for (let at = 0; at < bytes.length; ) {
      if (this.used === zipheldpiece) this.nextpiece();
      const length = Math.min(bytes.length - at, zipheldpiece - this.used);
      this.piece.set(bytes.subarray(at, at + length), this.used);
      this.wrote(length);
      at += length;
    }
  }

  // `bytes`, which nothing writes again, as they are: the next Blob copies
  // them, with no copy into a piece before.
  hold(bytes) {
    this.cutpiece();
    this.pieces.push(bytes);
    this.heldbytes += bytes.length;
    this.length += bytes.length;
    if (this.heldbytes >= zipheldbytes) this.flush();
  }

  // Blob parts of `length` bytes, after the bytes so far.
  add(parts, length) {
    this.flush();
    this.parts.push(...parts);
    this.length += length;
  }

  flush() {
    this.cutpiece();
    if (this.pieces.length === 0) return;
    this.parts.push(new Blob(this.pieces));
    this.spare.push(...this.filled);
    this.filled = [];
    this.pieces = [];
    this.heldbytes = 0;
    this.used = this.cut = 0;
  }

  blobparts() {
    this.flush();
    this.spare = [];
    return this.parts;
  }
}

// The MS-DOS time and date of `date` (local time, as zip tools read it),
// within the years MS-DOS can say.
function zipdostime(date) {
  const year = Math.min(2107, Math.max(1980, date.getFullYear()));
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// Writes a zip: for each entry, `header`, its data (`data` for bytes of
// the page, copied, `dataheld` for bytes of the page that nothing writes
// again, `dataparts` for Blob parts) and `ended`, or `directory`; then
// `blob`. An entry is {name, directory, method (0 stored, 8 deflated),
// crc, size, compressed}; `header` sets its `offset`.
export class zipwriter {
  // Every entry takes `date` as its time.
  constructor(date) {
    this.out = new zipbytes();
    this.central = new zipbytes();
    this.count = 0;
    this.dos = zipdostime(date);
  }

  // Writes the fields both records of `entry` share, from the version
  // needed on, at `at` of `bytes`: through the name's length, whose bytes
  // follow at `nameat`; returns the name's length.
  common(bytes, entry, at, nameat) {
    const view = bytes.view;
    const { written } = zipnameencoder.encodeInto(entry.name, bytes.piece.subarray(nameat));
    // Any name that is not ASCII takes more bytes in UTF-8 than characters.
    const utf8 = written !== entry.name.length ? 0x800 : 0;
    view.setUint16(at, entry.offset >= zip32 ? zip64version : zipversion, true);
    view.setUint16(at + 2, utf8, true);
    view.setUint16(at + 4, entry.method, true);
    view.setUint16(at + 6, this.dos.time, true);
    view.setUint16(at + 8, this.dos.date, true);
    view.setUint32(at + 10, entry.crc, true);
    view.setUint32(at + 14, entry.compressed, true);
    view.setUint32(at + 18, entry.size, true);
    view.setUint16(at + 22, written, true);
    return written;
  }

  header(entry) {
    entry.offset = this.out.length;
    const out = this.out;
    out.room(30 + 3 * entry.name.length);
    const at = out.used;
    out.view.setUint32(at, 0x04034b50, true);
    const namelength = this.common(out, entry, at + 4, at + 30);
    out.view.setUint16(at + 28, 0, true);
    out.wrote(30 + namelength);
  }

  data(bytes) {
    this.out.put(bytes);
  }

  // Data that nothing writes again, held as it is until the zip's Blob
  // copies it (zipbytes.hold).
  dataheld(bytes) {
    this.out.hold(bytes);
  }

  dataparts(parts, length) {
    this.out.add(parts, length);
  }

  // A directory, `name` without its trailing slash.
  directory(name) {
    const entry = { name: name + '/', directory: true, method: 0, crc: 0, size: 0, compressed: 0 };
    this.header(entry);
    this.ended(entry);
  }

  // The entry's record in the central directory, its data written.
  ended(entry) {
    const central = this.central;
    const zip64 = entry.offset >= zip32;
    central.room(46 + 3 * entry.name.length + 12);
    const at = central.used;
    const view = central.view;
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, zipunix | (zip64 ? zip64version : zipversion), true);
    const namelength = this.common(central, entry, at + 6, at + 46);
    view.setUint16(at + 30, zip64 ? 12 : 0, true);
    view.setUint16(at + 32, 0, true); // comment
    view.setUint16(at + 34, 0, true); // disk
    view.setUint16(at + 36, 0, true); // internal attributes
    view.setUint32(at + 38, entry.directory ? zipdirectorymode : zipfilemode, true);
    view.setUint32(at + 42, zip64 ? zip32 : entry.offset, true);
    if (zip64) {
      const extra = at + 46 + namelength;
      view.setUint16(extra, 1, true);
      view.setUint16(extra + 2, 8, true);
      view.setBigUint64(extra + 4, BigInt(entry.offset), true);
    }
    central.wrote(46 + namelength + (zip64 ? 12 : 0));
    this.count++;
  }

  // The zip, its central directory and end records after the entries.
  blob() {
    const start = this.out.length;
    const size = this.central.length;
    this.out.add(this.central.blobparts(), size);
    const out = this.out;
    if (this.count >= 0xffff || size >= zip32 || start >= zip32) {
      const end64 = out.length;
      out.room(56 + 20);
      const at = out.used;
      const view = out.view;
      view.setUint32(at, 0x06064b50, true);
      view.setBigUint64(at + 4, 44n, true);
      view.setUint16(at + 12, zipunix | zip64version, true);
      view.setUint16(at + 14, zip64version, true);
      view.setUint32(at + 16, 0, true);
      view.setUint32(at + 20, 0, true);
      view.setBigUint64(at + 24, BigInt(this.count), true);
      view.setBigUint64(at + 32, BigInt(this.count), true);
      view.setBigUint64(at + 40, BigInt(size), true);
      view.setBigUint64(at + 48, BigInt(start), true);
      view.setUint32(at + 56, 0x07064b50, true);
      view.setUint32(at + 60, 0, true);
      view.setBigUint64(at + 64, BigInt(end64), true);
      view.setUint32(at + 72, 1, true);
      out.wrote(76);
    }
    out.room(22);
    const at = out.used;
    const view = out.view;
    view.setUint32(at, 0x06054b50, true);
    view.setUint32(at + 4, 0, true);
    view.setUint16(at + 8, Math.min(this.count, 0xffff), true);
    view.setUint16(at + 10, Math.min(this.count, 0xffff), true);
    view.setUint32(at + 12, Math.min(size, zip32), true);
    view.setUint32(at + 16, Math.min(start, zip32), true);
    view.setUint16(at + 20, 0, true);
    out.wrote(22);
    return new Blob(out.blobparts(), { type: 'application/zip' });
  }
}
