// The zip of what kolvatra makes, in the records of zipwriter.js.
//
// A stored file is read once, for its CRC, before its local header is
// written, so that the header holds its CRC and sizes (no data
// descriptor); then its data: for a file of `zipsliced` bytes or more, a
// slice of the archive's File, never read into the page, so that a zip of
// 4 GiB needs no 4 GiB of memory; for a smaller one, whose slice would
// cost more than its bytes, the bytes just read, held as they are until
// the zip's Blob copies them (copied first where they are few, or came in
// two pieces). The CRC-32 is
// the module's (webcrc.cpp), which keeps up with the reads, taken while
// the reader reads the next piece (forwardreader.js). The deflated
// zip's data is zipdeflate.js's.
//
// Takes: the zip's records and its CRC-32 (zipwriter.js), an entry's bytes
// (entrybytes.js), the deflated zip's data (zipdeflate.js).
// Gives: makezip.
import { zipwriter, zipsliced, zipcrc } from './zipwriter.js';
import { entryparts, entrychecked } from './entrybytes.js';
import { zipdeflatefiles } from './zipdeflate.js';

// A small file's bytes, where the reads hand them over in more than one piece.
const zipsmall = new Uint8Array(zipsliced);
// A small file's bytes that the reads hand over in one piece are held as
// they are (no copy before the Blob's: the reads never write a piece
// again), unless they are fewer than this, and copied: so a few bytes
// never keep a piece of the reads from being collected for long.
const zipcopied = 4096;

async function zipstored(writer, archive, reader, file, advance) {
  let crc = 0;
  let data = null; // a small file's bytes
  let whole = false; // whether `data` is a piece of the reads
  let at = 0;
  for await (const piece of entrychecked(reader, file, advance)) {
    crc = zipcrc(crc, piece);
    if (file.size < zipsliced) {
      whole = piece.length === file.size;
      if (whole) data = piece;
      if (whole && file.size >= zipcopied) reader.keep();
      else (data = zipsmall.subarray(0, file.size)).set(piece, at);
    }
    at += piece.length;
  }
  const entry = { name: file.name, method: 0, crc, size: file.size, compressed: file.size };
  writer.header(entry);
  if (data && whole && data.length >= zipcopied) writer.dataheld(data);
  else if (data) writer.data(data);
  else if (file.size > 0) writer.dataparts(entryparts(archive, file), file.size);
  writer.ended(entry);
}

// The zip of `files`, each {name, directory, offset, size, held} in the
// order kolvatra makes them (names with no trailing slash), their data
// read from `archive` through `reader` (bytesat); `advance(bytes)` counts
// the bytes done. Every entry takes the archive's time. Resolves to the
// zip's Blob.
export async function makezip(archive, reader, files, deflate, advance) {
  const writer = new zipwriter(new Date(archive.lastModified));
  if (deflate) {
    await zipdeflatefiles(writer, archive, reader, files, advance);
  } else {
    for (const file of files) {
      if (file.directory) writer.directory(file.name);
      else await zipstored(writer, archive, reader, file, advance);
    }
  }
  return writer.blob();
}
