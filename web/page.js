// The page: the controls, the listing, the tree and the downloads. The
// archive is read by the worker (worker.js) from the File chosen, and
// everything handed out is made there; the page itself reads of it only
// the pieces that a worker which cannot read a File asks it for
// (readforworker).
'use strict';

const byid = (id) => document.getElementById(id);

// The worker, started afresh after a job is cancelled or fails, and a
// promise of it being ready for a job.
let worker = null;
let workerready = null;
// The job running ('open', 'reopen', 'zip', 'extract' or 'pack'), if any.
let running = null;
// The archive open, and the tree of what kolvatra makes of it (maketree).
let archive = null;
let tree = null;
// Whether the worker running holds the archive open: it has answered
// 'scanned' for it. A worker started afresh holds nothing until the
// archive is sent to it again; until then nothing is made from it.
let workerholds = false;
// The job that failed last, which "Try again" runs again.
let failedjob = null;
// The listing's status when the archive was opened, which the archive sent
// again must give again; whether it did not ('reopen'), and the job whose
// status tells what the archive sent again came to.
let listedstatus = null;
let reopenchanged = false;
let reopenfor = 'zip';
// What was chosen to be packed: {items, name}.
let chosen = null;

function startworker() {
  const url = URL.createObjectURL(new Blob([workersource], { type: 'text/javascript' }));
  worker = new Worker(url);
  workerholds = false;
  worker.onmessage = (event) => answer(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    // A worker that cannot even start is not started again and again.
    if (running) failed(running, event.message || 'the worker stopped');
    else setstatus(byid('status'), null, `The page cannot run in this browser: ${event.message}`);
  };
  workerready = new Promise((resolve) => {
    worker.addEventListener('message', function started(event) {
      if (event.data.type !== 'ready') return;
      worker.removeEventListener('message', started);
      URL.revokeObjectURL(url);
      resolve();
    });
  });
}

function restartworker() {
  worker.terminate();
  downloads.clear();
  startworker();
}

const jobtitles = { open: 'Reading the archive', reopen: 'Opening the archive again', zip: 'Making the zip',
                    extract: 'Extracting to the folder', pack: 'Making the archive' };

async function run(job, message) {
  // A new job ends the one running.
  if (running) restartworker();
  running = job;
  byid('jobtitle').textContent = jobtitles[job];
  byid('progress').value = 0;
  byid('job').hidden = false;
  // The archive sent again is for the job that failed, which can still be
  // tried again once it is open.
  if (job !== 'reopen') byid('retry').hidden = true;
  enable();
  await workerready;
  worker.postMessage(message);
}

// What can be started now: nothing while a job runs, and nothing that is
// made from the archive unless the worker holds it. A file's own download
// waits for the job too: a job's end may start the worker afresh, which
// would never answer it.
function enable() {
  const making = running !== null || !workerholds || tree === null || tree.count === 0;
  byid('zip').disabled = making;
  byid('extract').disabled = making;
  for (const button of byid('tree').querySelectorAll('button.download')) button.disabled = making;
  byid('pack').disabled = running !== null || chosen === null;
  byid('retry').disabled = running !== null;
}

function finish() {
  running = null;
  byid('job').hidden = true;
  enable();
}

// A worker started afresh is sent the archive open again, with the same
// File, so that what the tree shows can still be made; `job` is the one
// whose end started it.
function reopen(job = reopenfor) {
  reopenfor = job;
  reopenchanged = false;
  run('reopen', { type: 'open', file: archive });
}

// Whether the tree the archive sent again gave (`scanned`) is the tree
// shown: the same entries, names, kinds, places and sizes.
function sametree(shown, scanned) {
  if (shown.count !== scanned.count || shown.files !== scanned.files || shown.bytes !== scanned.bytes ||
      shown.passedcount !== scanned.passedcount)
    return false;
  for (const name of ['kinds', 'parents', 'names', 'nameends', 'latin1', 'sizes', 'held']) {
    const a = shown[name];
    const b = scanned[name];
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  }
  return true;
}

// The archive sent again read otherwise than when it was opened: nothing
// is made from it, as it would not be what the tree shows.
const changedsentence = 'The archive no longer reads as it did when it was opened (it changed on the disk, or is ' +
  'gone), so nothing more is made from it: open it again.';

function cancel() {
  const job = running;
  if (!job) return;
  restartworker();
  if (job === 'open') {
    tree = null;
    byid('tree').textContent = '';
    setstatus(byid('status'), null, 'Cancelled: the archive was not read to its end.');
  } else if (job === 'reopen') {
    setstatus(byid('zipstatus'), null, 'Cancelled: the archive is not open again, so nothing can be made from it.');
    showretry('reopen', byid('zipstatus'));
  } else if (job === 'zip') {
    setstatus(byid('zipstatus'), null, 'Cancelled: no zip was made.');
  } else if (job === 'extract') {
    setstatus(byid('extractstatus'), null, 'Cancelled: the extraction ended early; what was written stays in the folder.');
  } else if (job === 'pack') {
    setstatus(byid('packstatus'), null, 'Cancelled: no archive was made.');
  }
  finish();
  if (job !== 'open' && job !== 'reopen' && tree !== null) reopen(job);
}

const failurestatus = { open: 'status', reopen: 'zipstatus', zip: 'zipstatus', extract: 'extractstatus',
                        filedata: 'zipstatus', pack: 'packstatus' };

// A job that failed: its sentence, a way to run it again, and a worker
// started afresh, to which the archive is sent again.
function failed(job, message) {
  restartworker();
  const where = byid(failurestatus[job] || 'status');
  setstatus(where, null, `Something went wrong in the page: ${message}`);
  if (job === 'open') {
    tree = null;
    byid('tree').textContent = '';
  }
  // A file's own download is tried again with its own button.
  if (job !== 'filedata') showretry(job, where);
  finish();
  if (job !== 'open' && job !== 'reopen' && tree !== null) reopen(job);
}

function showretry(job, where) {
  failedjob = job;
  where.after(byid('retry'));
  byid('retry').hidden = false;
}

function retry() {
  const job = failedjob;
  if (job === 'open') loadarchive(archive);
  else if (job === 'reopen') reopen();
  else if (job === 'zip') startzip();
  else if (job === 'extract') startextract();
  else if (job === 'pack') startpack();
}

// Sets a status element's sentence, and its data-status, the exit status
// of the command whose work it reports (none while that is not known).
function setstatus(element, status, sentence) {
  if (status === null) element.removeAttribute('data-status');
  else element.dataset.status = String(status);
  element.textContent = sentence;
}

const listedsentences = [
  'Listed: nothing to report.',
  'Listed, with something to report: see the messages.',
  'The listing ended early: see the messages.',
];

const packedsentences = [
  'The archive is made.',
  'The archive is made, with something passed over: see the messages.',
  'No archive was made: see the messages.',
];

// A piece of a File read for a worker that cannot read it itself
// (forwardreader.js, pageread): its bytes, handed over, or why not. A
// worker ended meanwhile is not answered.
async function readforworker(asking, { id, file, start, end }) {
  let answer;
  try {
    const buffer = await file.slice(start, end).arrayBuffer();
    answer = [{ type: 'bytes', id, buffer }, [buffer]];
  } catch (error) {
    answer = [{ type: 'bytes', id, error: String(error && error.message ? error.message : error) }, []];
  }
  if (worker === asking) asking.postMessage(...answer);
}

function answer(message) {
  switch (message.type) {
  case 'read':
    readforworker(worker, message);
    break;
  case 'progress':
    if (message.job === 'scan' && running === 'open') byid('jobtitle').textContent = 'Reading the contents';
    byid('progress').value = message.total > 0 ? message.done / message.total : 0;
    break;
  case 'listing':
    // The archive sent again lists as it did; the page shows it once.
    if (running !== 'reopen') showlisting(message.text, message.lines);
    break;
  case 'listed':
    if (running === 'reopen') {
      if (message.status !== listedstatus) reopenchanged = true;
      break;
    }
    listedstatus = message.status;
    byid('messages').textContent = message.messages;
    byid('results').hidden = false;
    setstatus(byid('status'), message.status, listedsentences[message.status]);
    performance.mark('kolvatra-listed');
    break;
  case 'scanned':
    if (running !== 'reopen') {
      workerholds = true;
      showcontents(message);
      performance.mark('kolvatra-tree');
    } else if (reopenchanged || !sametree(tree, message)) {
      failedjob = null;
      byid('retry').hidden = true;
      setstatus(byid(failurestatus[reopenfor]), null, changedsentence);
    } else {
      workerholds = true;
    }
    finish();
    break;
  case 'filedata':
    save(message.blob, downloads.get(message.index));
    downloads.delete(message.index);
    break;
  case 'zipped':
    save(message.blob, zipname(archive.name));
    performance.mark('kolvatra-zipped');
    setstatus(byid('zipstatus'), null, `The zip is made: ${zipname(archive.name)}, ${formatsize(message.blob.size)}` +
              leftoutsentence(message.notes));
    finish();
    break;
  case 'extracted':
    byid('extractmessages').textContent = message.messages;
    byid('extractmessages').hidden = message.messages === '';
    setstatus(byid('extractstatus'), message.status, message.sentence);
    finish();
    break;
  case 'packed':
    if (message.blob) save(message.blob, chosen.name + '.qvr');
    byid('packmessages').textContent = message.messages;
    byid('packmessages').hidden = message.messages === '';
    setstatus(byid('packstatus'), message.status, packedsentences[message.status]);
    finish();
    break;
  case 'failed':
    failed(message.job === 'open' && running === 'reopen' ? 'reopen' : message.job, message.message);
    break;
  }
}

// A piece of the listing, as the worker posts it, appended as an element
// of its own, which the browser lays out only once it is scrolled near
// (page.css); until then it takes the height of its `lines`. Nothing here
// asks for the layout, which would lay out the whole listing at once.
function showlisting(text, lines) {
  const piece = document.createElement('div');
  piece.textContent = text;
  piece.style.setProperty('--lines', String(lines));
  byid('listing').append(piece);
}

// What the zip says of the names it leaves out beyond kolvatra's own
// (`notes`, a line each), which Not extracted names with their reasons.
function leftoutsentence(notes) {
  const count = notes ? notes.split('\n').length - 1 : 0;
  if (count === 0) return '.';
  return `, leaving out ${count} ${count === 1 ? 'name' : 'names'} that would not extract where it is opened: ` +
    'see Not extracted.';
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60 * 1000);
}

function zipname(name) {
  return name.replace(/\.qvr$/i, '') + '.zip';
}

function formatsize(size) {
  if (size < 1024) return size === 1 ? '1 byte' : `${size} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = size / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

function exactsize(size) {
  return `${size.toLocaleString('en')} ${size === 1 ? 'byte' : 'bytes'}`;
}

function loadarchive(file) {
  archive = file;
  tree = null;
  byid('retry').hidden = true;
  byid('results').hidden = true;
  byid('listing').textContent = '';
  byid('messages').textContent = '';
  byid('tree').textContent = '';
  byid('summary').textContent = '';
  byid('passed').hidden = true;
  setstatus(byid('zipstatus'), null, '');
  setstatus(byid('extractstatus'), null, '');
  byid('extractmessages').hidden = true;
  setstatus(byid('status'), null, `Reading ${file.name}…`);
  performance.clearMarks();
  performance.mark('kolvatra-open');
  run('open', { type: 'open', file });
}

// The tree of what kolvatra would extract: the worker's 'scanned' (its
// shape is written at the top of worker.js), typed arrays with a slot per
// entry and each directory's entries beside them (starts, order). Only what
// is open is made into elements, a thousand names of a directory at a time.
function showcontents(scanned) {
  tree = { ...scanned, decoder: new TextDecoder() };
  const { files, bytes } = scanned;
  const directories = tree.count - files;
  byid('summary').textContent =
    `${files} ${files === 1 ? 'file' : 'files'} and ${directories} ${directories === 1 ? 'directory' : 'directories'}` +
    `, ${formatsize(bytes)} in all, as kolvatra would extract them.`;
  showchildren(byid('tree'), 0);
  showpassed(scanned.passed, scanned.passedcount);
  // What is not extracted, kolvatra's refusals and the names the zip and
  // the folder leave out alike, is told beside the listing's status.
  const count = scanned.passedcount;
  if (count > 0) {
    byid('status').textContent +=
      ` ${count} ${count === 1 ? 'name is' : 'names are'} not extracted: see Not extracted.`;
  }
}

// Entry i's last component, decoded as the worker decoded it, and as it is
// shown: with the worker's escapes where it has any.
function component(i) {
  const start = i > 0 ? tree.nameends[i - 1] : 0;
  const text = tree.decoder.decode(tree.names.subarray(start, tree.nameends[i]));
  return { text, latin1: tree.latin1[i] === 1, shown: tree.shown.get(i) ?? text };
}

// At most this many names of a directory are shown at once, made into
// elements this many in a task, so that the page answers the user between
// them.
const shownatonce = 1000;
const madeatonce = 200;

function showchildren(list, slot) {
  const shownof = tree;
  const end = tree.starts[slot + 1];
  const more = (from) => {
    const upto = Math.min(end, from + shownatonce);
    const piece = (at) => {
      // Another archive opened in between has a tree of its own.
      if (tree !== shownof) return;
      const items = document.createDocumentFragment();
      const last = Math.min(upto, at + madeatonce);
      for (; at < last; at++) items.append(treeitem(tree.order[at]));
      list.append(items);
      if (at < upto) {
        setTimeout(() => piece(at));
        return;
      }
      if (upto === end) return;
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'small';
      button.textContent = `Show ${Math.min(shownatonce, end - upto)} more`;
      button.addEventListener('click', () => {
        item.remove();
        more(upto);
      });
      item.append(button);
      list.append(item);
    };
    piece(from);
  };
  more(tree.starts[slot]);
}

function namespan(name) {
  const fragment = document.createDocumentFragment();
  const span = document.createElement('span');
  span.className = 'name';
  span.textContent = name.shown;
  fragment.append(span);
  if (name.latin1) {
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.title = 'This name is not valid UTF-8: it is shown as ISO-8859-1, the original system\'s character set';
    mark.textContent = 'ISO-8859-1';
    fragment.append(mark);
  }
  return fragment;
}

function note(className, text, title) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  if (title) span.title = title;
  return span;
}

function treeitem(i) {
  const item = document.createElement('li');
  const name = component(i);
  if (tree.kinds[i] === directorykind) {
    const details = document.createElement('details');
    const summary = document.createElement('summary');
    summary.append(namespan(name), '/');
    const count = tree.starts[i + 2] - tree.starts[i + 1];
    summary.append(note('size', `${count} ${count === 1 ? 'item' : 'items'}`));
    const list = document.createElement('ul');
    details.append(summary, list);
    details.addEventListener('toggle', () => {
      if (details.open && !list.hasChildNodes()) showchildren(list, i + 1);
    });
    item.append(details);
    return item;
  }
  const size = tree.sizes[i];
  item.append(namespan(name), note('size', formatsize(size), exactsize(size)));
  if (tree.held[i] < size) item.append(note('note', `cut short: the last ${exactsize(size - tree.held[i])} are zeros`));
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'small download';
  button.disabled = running !== null || !workerholds;
  button.textContent = 'Download';
  button.setAttribute('aria-label', `Download ${name.shown}`);
  button.addEventListener('click', () => {
    downloads.set(i, name.text);
    worker.postMessage({ type: 'filedata', index: i });
  });
  item.append(' ', button);
  return item;
}

// The names of the files asked of the worker ('filedata'), by index. A
// worker started afresh answers none of them: it has its archive again
// before a file can be asked anew.
const downloads = new Map();

function showpassed(passed, count) {
  const list = byid('passedlist');
  list.textContent = '';
  for (const entry of passed) {
    const item = document.createElement('li');
    item.append(entry.kind === directorykind ? 'directory ' : 'file ', note('name', entry.name), note('note', entry.reason));
    list.append(item);
  }
  if (count > passed.length) {
    const item = document.createElement('li');
    item.textContent = `and ${count - passed.length} more: see the messages`;
    list.append(item);
  }
  byid('passedtitle').textContent = `Not extracted (${count})`;
  byid('passed').hidden = count === 0;
}

function choose(items, name) {
  chosen = items.length > 0 ? { items, name } : null;
  const files = items.filter((item) => item.file);
  let bytes = 0;
  for (const item of files) bytes += item.file.size;
  byid('packchoice').textContent = chosen
    ? `Chosen: ${files.length} ${files.length === 1 ? 'file' : 'files'}, ${formatsize(bytes)}, for ${name}.qvr.`
    : '';
  byid('packmessages').hidden = true;
  setstatus(byid('packstatus'), null, '');
  byid('pack').disabled = chosen === null || running !== null;
}

// The files and directories dropped, each with its path below the drop.
async function droppeditems(entries) {
  const items = [];
  const walk = async (entry) => {
    const path = entry.fullPath.replace(/^\/+/, '');
    if (entry.isFile) {
      items.push({ path, file: await new Promise((resolve, reject) => entry.file(resolve, reject)) });
      return;
    }
    items.push({ path });
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child);
    }
  };
  for (const entry of entries) await walk(entry);
  return items;
}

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

function startzip() {
  performance.mark('kolvatra-zip');
  setstatus(byid('zipstatus'), null, '');
  run('zip', { type: 'zip', deflate: byid('deflate').checked });
}

// Asks for a folder, which the worker writes what kolvatra makes into. A
// folder not given (the picker closed) starts nothing.
async function startextract() {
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

function startpack() {
  byid('packmessages').hidden = true;
  setstatus(byid('packstatus'), null, '');
  run('pack', { type: 'pack', items: chosen.items, latin1: byid('latin1').checked, archivename: chosen.name + '.qvr' });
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
