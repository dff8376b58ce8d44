// Opening the archive: its listing and its tree, made in one walk, as the
// page is given them ('listing', 'listed', 'scanned': worker.js says what
// each holds);
// and the check that it still reads as it did (readsasopened), which the
// folder and a file's own download make before they say they are done
// (the zip checks each file's header as it reads it: entrybytes.js).
//
// Takes: the listing, the code's entry points
// (bindings.js), the code's reads, the tree (tree.js), progress.
// Gives: archive, tree, open, readsasopened, changedmessage.
import { startlisting, postlisting, collected, lines } from './listing.js';
import { kolvatra } from './bindings.js';
import { workerfs, forgetreads } from './modulereads.js';
import { readtree, samebytes } from './tree.js';
import { progress, startprogress, setprogress } from './progress.js';
import { FS } from 'kolvatraweb';
import { filekind } from '../archive/format.h';

// The File open, and the tree made of it (readtree, tree.js).
export let archive = null;
export let tree = null;

// An archive name as kolvatra-list is given it in the directory of the
// archive: one that looks like an option is given as ./NAME.
function argumentfor(name) {
  return name.startsWith('-') ? './' + name : name;
}

// Opens `file`: one walk of it gives its listing ('listing' pieces, then
// 'listed' with the messages and the status) and its tree ('scanned'). The
// page sends it again, with the same File, to a worker started after a
// cancelled or failed job.
export async function open(file) {
  archive = file;
  tree = null;
  await inarchive(file, async () => {
    startprogress('open', file.size);
    startlisting();
    const listed = await collected(() => kolvatra.open(argumentfor(file.name)));
    postlisting();
    postMessage({ type: 'listed', messages: lines(listed.err), status: listed.result });
    kolvatra.opened();
  });
  tree = readtree();
  postscanned();
}

// Runs `call` in the directory of `file`, mounted.
async function inarchive(file, call) {
  FS.mount(workerfs, { files: [file] }, '/archive');
  FS.chdir('/archive');
  try {
    await call();
  } finally {
    FS.chdir('/');
    FS.unmount('/archive');
    forgetreads();
  }
}

// Whether the archive still reads as it did when it was opened: walked
// again, it makes the same tree, entry for entry, each file's data at the
// same offset. A File whose file changed on the disk with its size and
// modification time kept is read as it is now, so only this tells that the
// tree's offsets no longer hold its data. Bytes of data changed in place
// are not told: the archive has no checksum. The job's progress stays as
// it is meanwhile.
export async function readsasopened() {
  const kept = progress;
  setprogress({ ...kept, posted: Infinity });
  let again;
  try {
    await inarchive(archive, async () => {
      await kolvatra.scan(argumentfor(archive.name));
    });
    again = readtree();
  } finally {
    setprogress(kept);
  }
  if (again.count !== tree.count || again.passedcount !== tree.passedcount) return false;
  for (const name of ['kinds', 'parents', 'names', 'nameends', 'latin1', 'sizes', 'held', 'offsets', 'headers'])
    if (!samebytes(again[name], tree[name])) return false;
  return true;
}

export const changedmessage = 'the archive changed on the disk since it was opened';

// Hands the tree to the page ('scanned'): copies of its arrays,
// transferred, so that the page's thread takes them without copying them
// again; and what the page would otherwise work out over every entry on its
// own thread, where the user waits on it: each directory's entries in order
// (starts, order) and the summary's counts (files, bytes).
function postscanned() {
  const { count, parents } = tree;
  const starts = new Uint32Array(count + 2);
  for (let i = 0; i < count; i++) starts[parents[i] + 2]++;
  for (let slot = 1; slot < count + 2; slot++) starts[slot] += starts[slot - 1];
  const order = new Int32Array(count);
  const next = starts.slice(0, count + 1);
  for (let i = 0; i < count; i++) order[next[parents[i] + 1]++] = i;
  let files = 0;
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    if (tree.kinds[i] === filekind) files++, (bytes += tree.sizes[i]);
  }
  const arrays = {};
  for (const name of ['kinds', 'parents', 'names', 'nameends', 'latin1', 'sizes', 'held']) arrays[name] = tree[name].slice();
  const { shown, passed, passedcount } = tree;
  postMessage({ type: 'scanned', count, ...arrays, starts, order, files, bytes, shown, passed, passedcount },
              [...Object.values(arrays), starts, order].map((array) => array.buffer));
}
