// The zip of what kolvatra makes, written by zip.js (inlined from npm as
// package-lock.json pins it): every header, the ZIP64 records where a size
// or an offset needs them, and the central directory are zip.js's. The page
// only hands it names, sizes and data.
//
// A stored file's data in the zip is a slice of the archive's File, not a
// copy, so that a zip of 4 GiB needs no 4 GiB of memory: its bytes are read
// once, for the CRC, which zip.js then writes into a complete local header
// (no data descriptor); zip.js is given stand-in bytes of the right length,
// views of one buffer of zeros that it hands on uncopied (zipjs.patch), and
// the output below puts the slice of the File where they arrive. Data cut
// short in the archive is filled with zeros, from one Blob of them. A slice
// costs a quarter of a millisecond, though, so the data of a file smaller
// than `zipsliced` is given to zip.js in memory instead, which it writes as
// it is (zipjs.patch: no streams for it). A deflated file's bytes go through
// zip.js's compression (the browser's CompressionStream), with a data
// descriptor, as its compressed size is known only at its end.
//
// Takes: zip.js and the CRC-32 library.
// Gives: zipheldbytes, zipzeros, zipdataparts, makezip.
import { zip } from '@zip.js/zip.js';
import { CRC32 } from 'crc-32';

// Bytes of the zip held in the worker's own memory before they are moved
// into a Blob.
export const zipheldbytes = 8 * 1024 * 1024;
const zipheldpiece = 1024 * 1024;
const zipsliced = 1024 * 1024;
export const zipzeros = new Uint8Array(1024 * 1024);
const zipzeroblob = new Blob([zipzeros]);
// The pieces zip.js reads: small enough that its copies of a deflated
// file's bytes are young garbage, collected at once.
const zipchunk = 64 * 1024;

zip.configure({ useWebWorkers: false, chunkSize: zipchunk });

// The bytes `size` long at `offset` of the File, as held, zeros after
// `held`: a slice of the File, with slices of the zero Blob.
export function zipdataparts(archive, offset, size, held) {
  const parts = [];
  if (held > 0) parts.push(archive.slice(offset, offset + held));
  for (let left = size - held; left > 0; left -= zipzeroblob.size)
    parts.push(left >= zipzeroblob.size ? zipzeroblob : zipzeroblob.slice(0, left));
  return parts;
}

// The stream zip.js writes into. For each of its own writes (a header, a
// small file's data) zip.js takes a writer of the stream and lets it go
// after, which costs about 20 microseconds and 140 bytes of garbage a write
// in chromium, half a minute and hundreds of MiB for a million entries;
// this stream hands it one writer that writes straight to the output. What
// zip.js pipes into the stream (deflated data, the stand-in bytes) goes
// through the stream itself, and never while zip.js writes on its own.
class zipwritable extends WritableStream {
  constructor(output) {
    super({ write: (chunk) => output.write(chunk) });
    this.direct = {
      ready: Promise.resolve(),
      write: async (chunk) => output.write(chunk),
      close: async () => {},
      releaseLock: () => {},
    };
  }

  getWriter() {
    return this.direct;
  }
}

// What zip.js writes into: its own bytes copied into pieces of
// `zipheldpiece` bytes, gathered into Blobs; the stand-in bytes of a stored
// file's data replaced by that data. Copied into pieces, the headers of a
// million small entries take no object each; and as a Blob copies what it
// is made of, the pieces are used again after it, so that the bytes copied
// (the small files, the central directory) leave no garbage.
class zipoutput {
  constructor() {
    this.parts = [];
    this.pieces = []; // the pieces filled, each a whole buffer
    this.spare = []; // pieces to fill again
    this.piece = new Uint8Array(zipheldpiece);
    this.used = 0; // bytes of `piece` used
    this.data = null; // {left, parts}: the stored file whose stand-in bytes come
    this.written = 0; // bytes of the zip so far
    this.writable = new zipwritable(this);
  }

  write(chunk) {
    this.written += chunk.length;
    if (this.data) {
      this.data.left -= chunk.length;
      if (this.data.left < 0) throw new Error('the zip library wrote more data than the file holds');
      if (this.data.left === 0) {
        this.flush();
        this.parts.push(...this.data.parts);
        this.data = null;
      }
      return;
    }
    for (let at = 0; at < chunk.length; ) {
      const length = Math.min(chunk.length - at, zipheldpiece - this.used);
      this.piece.set(chunk.subarray(at, at + length), this.used);
      this.used += length;
      at += length;
      if (this.used === zipheldpiece) {
        this.pieces.push(this.piece);
        this.piece = this.spare.pop() || new Uint8Array(zipheldpiece);
        this.used = 0;
        if (this.pieces.length * zipheldpiece >= zipheldbytes) this.flush();
      }
    }
  }

  flush() {
    if (this.pieces.length === 0 && this.used === 0) return;
    this.parts.push(new Blob(this.used > 0 ? [...this.pieces, this.piece.subarray(0, this.used)] : this.pieces));
    this.spare.push(...this.pieces);
    this.pieces = [];
    this.used = 0;
  }

  blob() {
    this.flush();
    this.spare = [];
    return new Blob(this.parts, { type: 'application/zip' });
  }
}

// The reader zip.js takes a stored file's data from: stand-in bytes; the
// first read tells the output that the data comes next (zip.js has written
// the local header by then).
class zipstandin {
  constructor(output, size, parts) {
    this.size = size;
    this.output = output;
    this.parts = parts;
  }

  async readUint8Array(index, length) {
    if (index === 0) this.output.data = { left: this.size, parts: this.parts };
    return length <= zipzeros.length ? zipzeros.subarray(0, length) : new Uint8Array(length);
  }
}

// The reader zip.js takes a deflated file's data from: the archive read
// forward, zeros after the bytes it holds. zip.js keeps chunks while it
// gathers a piece, so each is a copy.
class zipdeflated {
  constructor(reader, offset, size, held, advance) {
    this.reader = reader;
    this.offset = offset;
    this.size = size;
    this.held = held;
    this.advance = advance;
  }

  async readUint8Array(index, length) {
    const bytes = new Uint8Array(length);
    for (let at = 0; at < length; ) {
      const from = index + at;
      if (from >= this.held) break; // the rest: zeros
      const piece = await this.reader.bytesat(this.offset + from, Math.min(length - at, this.held - from));
      bytes.set(piece, at);
      at += piece.length;
    }
    this.advance(length);
    return bytes;
  }
}

// The CRC-32 of a file's data, read forward from the archive, zeros after
// `held`; and its data when it is small: the reader's own bytes when one
// piece holds them all (valid until the next read, by when zip.js has
// written them), else a copy.
async function zipcrc(reader, offset, size, held, advance) {
  let crc = 0;
  let data = null;
  for (let at = 0; at < held; ) {
    const piece = await reader.bytesat(offset + at, held - at);
    crc = CRC32.buf(piece, crc);
    if (size < zipsliced) {
      if (piece.length === size) data = piece;
      else (data ||= new Uint8Array(size)).set(piece, at);
    }
    at += piece.length;
    advance(piece.length);
  }
  for (let at = held; at < size; ) {
    const zeros = zipzeros.subarray(0, Math.min(zipzeros.length, size - at));
    crc = CRC32.buf(zeros, crc);
    at += zeros.length;
    advance(zeros.length);
  }
  if (size < zipsliced && data === null) data = new Uint8Array(size);
  return { crc: crc >>> 0, data };
}

// The version needed to extract an entry that has ZIP64 fields. zip.js
// gives it to an entry whose local header lies past 4 GiB in the central
// directory only, as it writes that header before the offset is known; the
// output knows it, and the entry says it in both.
const zip64version = 45;
const zip64offset = 0xffffffff;

// The zip of `files`, each {name, directory, offset, size, held} in the
// order kolvatra makes them (names with no trailing slash), their data
// read from `archive` through `reader` (bytesat); `advance(bytes)` counts
// the bytes done. Resolves to the zip's Blob.
export async function makezip(archive, reader, files, deflate, advance) {
  const output = new zipoutput();
  const writer = new zip.ZipWriter(output, { keepOrder: true, extendedTimestamp: false });
  const common = { lastModDate: new Date(), msDosCompatible: false };
  for (const file of files) {
    const entry = output.written >= zip64offset ? { ...common, version: zip64version } : common;
    if (file.directory) {
      await writer.add(file.name + '/', undefined,
                       { ...entry, directory: true, externalFileAttributes: 0o40755 * 0x10000 });
      continue;
    }
    const attributes = { ...entry, externalFileAttributes: 0o100644 * 0x10000 };
    if (deflate) {
      await writer.add(file.name, new zipdeflated(reader, file.offset, file.size, file.held, advance),
                       { ...attributes, level: 6 });
    } else if (file.size === 0) {
      await writer.add(file.name, undefined, { ...attributes, level: 0 });
    } else {
      const { crc, data: bytes } = await zipcrc(reader, file.offset, file.size, file.held, advance);
      const data = bytes ? new zip.Uint8ArrayReader(bytes)
                        : new zipstandin(output, file.size, zipdataparts(archive, file.offset, file.size, file.held));
      await writer.add(file.name, data,
                       { ...attributes, passThrough: true, compressionMethod: 0, level: 0, crc32: crc,
                         uncompressedSize: file.size });
      if (output.data) throw new Error('the zip library wrote less data than the file holds');
    }
  }
  await writer.close();
  return output.blob();
}
