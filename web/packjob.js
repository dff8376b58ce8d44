// Making an archive of files the user chose, with kolvatra-pack's rules
// (webpack.cpp), written through a device of the code's into Blobs.
//
// Takes: the code's entry points, its standard error, the File system's
// mount of the chosen files, progress.
// Gives: setupdevice, pack.
import { kolvatra } from './bindings.js';
import { collected, lines } from './listing.js';
import { workerfs, forgetreads } from './modulereads.js';
import { zipheldbytes } from './zipwriter.js';
import { progress, startprogress, advance } from './progress.js';
import { FS } from 'kolvatraweb';
import { statusended } from '../common/status.h';

// Writes what the worker's device is handed into Blobs, so that an archive
// being made never piles up in the worker's memory.
let archiveparts = [];
let archivecopied = [];
let archivecopiedbytes = 0;

export function setupdevice() {
  const device = FS.makedev(64, 0);
  FS.registerDevice(device, {
    open: () => {},
    close: () => {},
    read: () => 0,
    write: (stream, buffer, offset, length) => {
      archivecopied.push(buffer.slice(offset, offset + length));
      archivecopiedbytes += length;
      if (archivecopiedbytes >= zipheldbytes) {
        archiveparts.push(new Blob(archivecopied));
        archivecopied = [];
        archivecopiedbytes = 0;
      }
      advance(progress.done + length);
      return length;
    },
  });
  FS.mkdev('/dev/archive', 0o200, device);
}

// Makes an archive of the chosen items, each {path, file} or {path} for a
// directory, with kolvatra-pack's rules.
export async function pack(items, latin1, archivename) {
  archiveparts = [];
  archivecopied = [];
  archivecopiedbytes = 0;
  const files = items.filter((item) => item.file);
  FS.mount(workerfs, { blobs: files.map((item, i) => ({ name: String(i), data: item.file })) }, '/pack');
  let total = 0;
  for (const item of files) total += item.file.size;
  startprogress('pack', total);
  let made;
  try {
    made = await collected(() => {
      let i = 0;
      for (const item of items) {
        const path = latin1 ? item.path.normalize('NFC') : item.path;
        kolvatra.choose(path, item.file ? '/pack/' + i++ : null, item.file ? item.file.size : 0, latin1);
      }
      return kolvatra.pack('/dev/archive', archivename);
    });
  } finally {
    FS.unmount('/pack');
    forgetreads();
  }
  archiveparts.push(new Blob(archivecopied));
  archivecopied = [];
  const blob = made.result === statusended ? null : new Blob(archiveparts, { type: 'application/octet-stream' });
  archiveparts = [];
  postMessage({ type: 'packed', blob, messages: lines(made.err), status: made.result });
}
