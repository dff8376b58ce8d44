// The jobs that hand out what kolvatra makes of the archive open: the zip
// (zipmaker.js), the folder (folderwriter.js) and a file's own data.
//
// Takes: the tree and the archive open, the forward reads, an entry's
// bytes, progress.
// Gives: zipjob, extractjob, filedata.
import { forwardreader } from './forwardreader.js';
import { archive, tree, readsasopened, changedmessage } from './openjob.js';
import { treeentries, treetotal, leftout } from './tree.js';
import { makezip } from './zipmaker.js';
import { entryparts } from './entrybytes.js';
import { writefolder } from './folderwriter.js';
import { startprogress, advanceby } from './progress.js';
import { statusclean, statusreported, statusended } from '../common/status.h';

// The zip reads every file of the tree from its header on (entrychecked),
// and so checks each header against the tree as it goes: an archive that
// no longer reads as it did fails the job with changedmessage there, with
// no walk of it again at the end, as the folder and a file's own download
// make.
export async function zipjob(deflate) {
  startprogress('zip', treetotal());
  const reader = new forwardreader(archive);
  try {
    const files = (function* () {
      for (const [, entry] of treeentries()) yield entry;
    })();
    const blob = await makezip(archive, reader, files, deflate, advanceby);
    postMessage({ type: 'zipped', blob, notes: leftout() });
  } finally {
    reader.close();
  }
}

const extractsentences = [
  'Extracted into the folder: nothing to report.',
  'Extracted into the folder, with something passed over: see the messages.',
  'The extraction ended early: ',
];

export async function extractjob(directory) {
  startprogress('extract', treetotal());
  const reader = new forwardreader(archive);
  let messages = leftout();
  const passover = (entry, reason) => {
    messages += `${entry.name}: ${reason}\n`;
  };
  let status = statusclean;
  let sentence;
  try {
    await writefolder(directory, reader, treeentries(), passover, advanceby);
    if (messages !== '') status = statusreported;
    sentence = extractsentences[status];
  } catch (error) {
    status = statusended;
    sentence = extractsentences[status] + String(error && error.message ? error.message : error);
  } finally {
    reader.close();
  }
  if (!(await readsasopened())) throw new Error(changedmessage);
  postMessage({ type: 'extracted', status, sentence, messages });
}

// The bytes of one file of the tree, as kolvatra writes them, if the archive
// still reads as it did (the File's bytes are read only as they are saved).
export async function filedata(index) {
  if (!(await readsasopened())) throw new Error(changedmessage);
  const parts = entryparts(archive, { offset: tree.offsets[index], size: tree.sizes[index], held: tree.held[index] });
  postMessage({ type: 'filedata', index, blob: new Blob(parts, { type: 'application/octet-stream' }) });
}
