// An entry's bytes as kolvatra writes them: the bytes the archive holds of
// it (`held` of them, at `offset`), then zeros up to its `size`, where the
// archive is cut short before its data ends. The zip, the folder and the
// single download all take an entry's bytes from here, in one of two forms.
//
// Gives: entryparts, entrypieces.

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
