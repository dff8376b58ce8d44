// The page: the controls, the listing, the tree and the downloads. The
// archive is read by the worker (worker.js) from the File chosen, and
// everything handed out is made there; the page itself reads of it only
// the pieces that a worker which cannot read a File asks it for
// (readforworker).
//
// This file is the page's start: the controls that start its jobs, and
// what is dropped on it. The jobs and the worker are pagejobs.js's; the
// views are listingview.js, treeview.js and packview.js.
//
// Gives: startzip, startextract.
import { byid, setstatus } from './elements.js';
import { run, cancel, retry, loadarchive, startworker } from './pagejobs.js';
import { choose, droppeditems, startpack } from './packview.js';

byid('archive').addEventListener('change', (event) => {
  if (event.target.files.length > 0) loadarchive(event.target.files[0]);
});

byid('packfolder').addEventListener('change', (event) => {
  const files = [...event.target.files];
  const items = files.map((file) => ({ path: file.webkitRelativePath || file.name, file }));
  choose(items, items.length > 0 ? items[0].path.split('/')[0] : '');
});

byid('packfiles').addEventListener('change', (event) => {
  choose([...event.target.files].map((file) => ({ path: file.name, file })), 'archive');
});

export function startzip() {
  performance.mark('kolvatra-zip');
  setstatus(byid('zipstatus'), null, '');
  run('zip', { type: 'zip', deflate: byid('deflate').checked });
}

// Asks for a folder, which the worker writes what kolvatra makes into. A
// folder not given (the picker closed) starts nothing.
export async function startextract() {
  let directory;
  try {
    directory = await window.showDirectoryPicker({ id: 'kolvatra', mode: 'readwrite' });
  } catch (error) {
    if (error.name !== 'AbortError') setstatus(byid('extractstatus'), null, `No folder to extract to: ${error.message}`);
    return;
  }
  performance.mark('kolvatra-extract');
  byid('extractmessages').hidden = true;
  setstatus(byid('extractstatus'), null, '');
  run('extract', { type: 'extract', directory });
}

byid('zip').addEventListener('click', startzip);
byid('extract').addEventListener('click', startextract);
byid('pack').addEventListener('click', startpack);
byid('cancel').addEventListener('click', cancel);
byid('retry').addEventListener('click', retry);
// The folder extraction where the browser can write to a folder; the zip
// everywhere.
byid('extract').hidden = typeof window.showDirectoryPicker !== 'function';

// Dropped on the making side, files and folders are chosen to be packed;
// dropped anywhere else, a file is opened as an archive.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  const packing = byid('packsection').contains(event.target);
  byid('packdrop').classList.toggle('dragging', packing);
  byid('opendrop').classList.toggle('dragging', !packing);
});

document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) {
    byid('packdrop').classList.remove('dragging');
    byid('opendrop').classList.remove('dragging');
  }
});

document.addEventListener('drop', async (event) => {
  event.preventDefault();
  byid('packdrop').classList.remove('dragging');
  byid('opendrop').classList.remove('dragging');
  if (byid('packsection').contains(event.target)) {
    const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry()).filter(Boolean);
    const items = await droppeditems(entries);
    choose(items, entries.length === 1 ? entries[0].name : 'archive');
  } else if (event.dataTransfer.files.length > 0) {
    loadarchive(event.dataTransfer.files[0]);
  }
});

startworker();
