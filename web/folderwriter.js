// What kolvatra makes, written into a folder the user chose
// (a FileSystemDirectoryHandle): the same directories and bytes as the
// zip, with no zip between. A file already there is replaced, as kolvatra
// replaces it. A name the browser or the system refuses is passed over
// with a message naming it, and the job goes on; so is what would go in a
// directory passed over.
'use strict';

const folderreasons = {
  refused: (error) => `the browser refuses this name (${error.message || error.name})`,
  under: 'the directory it goes in is not in the folder',
};

// Writes `entries`, each {name, directory, parent, component, offset, size,
// held} in the order kolvatra makes them, `parent` the index among them of
// the directory it goes in (-1 for the top), into `folder`. `passover(entry,
// reason)` is told of each entry left out; `advance(bytes)` counts the data
// written. A read or a write that fails ends the job (it throws).
async function writefolder(folder, reader, entries, passover, advance) {
  const directories = new Map(); // index -> the handle of a directory made
  for (const [index, entry] of entries) {
    const parent = entry.parent < 0 ? folder : directories.get(entry.parent);
    if (!parent) {
      passover(entry, folderreasons.under);
      continue;
    }
    let handle;
    try {
      handle = entry.directory ? await parent.getDirectoryHandle(entry.component, { create: true })
                               : await parent.getFileHandle(entry.component, { create: true });
    } catch (error) {
      if (error.name !== 'TypeError' && error.name !== 'NotAllowedError' && error.name !== 'InvalidModificationError' &&
          error.name !== 'TypeMismatchError')
        throw error;
      passover(entry, folderreasons.refused(error));
      continue;
    }
    if (entry.directory) {
      directories.set(index, handle);
      continue;
    }
    const writable = await handle.createWritable({ keepExistingData: false });
    try {
      for (let at = 0; at < entry.held; ) {
        const piece = await reader.bytesat(entry.offset + at, entry.held - at);
        await writable.write(piece);
        at += piece.length;
        advance(piece.length);
      }
      for (let at = entry.held; at < entry.size; ) {
        const zeros = zipzeros.subarray(0, Math.min(zipzeros.length, entry.size - at));
        await writable.write(zeros);
        at += zeros.length;
        advance(zeros.length);
      }
      await writable.close();
    } catch (error) {
      await writable.abort().catch(() => {});
      throw error;
    }
  }
}
