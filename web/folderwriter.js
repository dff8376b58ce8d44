// What kolvatra makes, written into a folder the user chose
// (a FileSystemDirectoryHandle): the same directories and bytes as the
// zip, with no zip between. A file already there is replaced, as kolvatra
// replaces it. A name the browser or the system refuses is passed over
// with a message naming it, and the job goes on; so is what would go in a
// directory passed over.
//
// Takes: an entry's bytes (entrybytes.js).
// Gives: writefolder.
import { entrypieces } from './entrybytes.js';

const folderreasons = {
  refused: (error) => `the browser refuses this name (${error.message || error.name})`,
  under: 'the directory it goes in is not in the folder',
  directorythere: 'a directory stands in the folder where this file goes',
  filethere: 'a file stands in the folder where this directory goes',
};

// Small files are written several at a time: each file costs the browser a
// few round trips (its handle, its writer, the write, the close) that do not
// depend on one another's. Their bytes are read forward first, in the order
// kolvatra makes them, and copied. A larger file waits for every write before
// it and is written alone, so that a job ended while it is written leaves the
// files before it whole and nothing after it; a name written twice waits for
// its earlier writer, so that the later bytes win.
const foldersmall = 256 * 1024;
const folderinflight = 32;

// Writes `entries`, each {name, directory, parent, component, offset, size,
// held} in the order kolvatra makes them, `parent` the index among them of
// the directory it goes in (-1 for the top), into `folder`. `passover(entry,
// reason)` is told of each entry left out; `advance(bytes)` counts the data
// written. A read or a write that fails ends the job (it throws), once the
// writes in flight have ended.
export async function writefolder(folder, reader, entries, passover, advance) {
  const directories = new Map(); // index -> the handle of a directory made
  const inflight = new Set();
  const named = new Map(); // parent index and name -> the write in flight there
  let failure = null;
  const settle = async (writes) => {
    await Promise.all(writes);
    if (failure) throw failure;
  };
  try {
    for (const [index, entry] of entries) {
      const parent = entry.parent < 0 ? folder : directories.get(entry.parent);
      if (!parent) {
        passover(entry, folderreasons.under);
        continue;
      }
      // Case and Unicode form aside, as some file systems set them aside.
      const key = `${entry.parent}/${entry.component.normalize('NFC').toLowerCase()}`;
      if (!entry.directory && entry.size <= foldersmall) {
        const data = await folderdata(reader, entry, advance);
        if (inflight.size >= folderinflight) await Promise.race(inflight);
        if (failure) throw failure;
        const earlier = named.get(key);
        const write = (async () => {
          await earlier;
          const handle = await folderhandle(parent, entry, passover);
          if (handle) await folderwrite(handle, data.length ? [data] : []);
        })().catch((error) => {
          failure ||= error;
        });
        const done = write.then(() => {
          inflight.delete(done);
          if (named.get(key) === done) named.delete(key);
        });
        inflight.add(done);
        named.set(key, done);
        continue;
      }
      // A directory waits only for a file of its name; a larger file, for all.
      await settle(entry.directory ? [named.get(key)] : inflight);
      const handle = await folderhandle(parent, entry, passover);
      if (!handle) continue;
      if (entry.directory) directories.set(index, handle);
      else await folderwrite(handle, entrypieces(reader, entry, advance));
    }
  } finally {
    await Promise.all(inflight);
  }
  if (failure) throw failure;
}

// The handle of `entry` in `parent`, made if need be; null, said to
// `passover`, where the browser refuses its name or an entry of the other
// kind stands there (TypeMismatchError).
async function folderhandle(parent, entry, passover) {
  try {
    return entry.directory ? await parent.getDirectoryHandle(entry.component, { create: true })
                           : await parent.getFileHandle(entry.component, { create: true });
  } catch (error) {
    if (error.name === 'TypeMismatchError') {
      passover(entry, entry.directory ? folderreasons.filethere : folderreasons.directorythere);
      return null;
    }
    if (error.name !== 'TypeError' && error.name !== 'NotAllowedError' && error.name !== 'InvalidModificationError')
      throw error;
    passover(entry, folderreasons.refused(error));
    return null;
  }
}

// Writes the pieces into the file of `handle`, in place of what it held;
// the file is replaced only at the close, so a write that fails or is
// ended leaves what was there.
async function folderwrite(handle, pieces) {
  const writable = await handle.createWritable({ keepExistingData: false });
  try {
    for await (const piece of pieces) await writable.write(piece);
    await writable.close();
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
}

// A copy of a small file's bytes.
async function folderdata(reader, entry, advance) {
  const data = new Uint8Array(entry.size);
  let at = 0;
  for await (const piece of entrypieces(reader, entry, advance)) {
    data.set(piece, at);
    at += piece.length;
  }
  return data;
}
