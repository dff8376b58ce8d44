// The page: the controls, the listing, the tree and the downloads. The
// archive is read by the worker (worker.js) from the File chosen; the page
// itself reads nothing of it but the slices it hands out as downloads.
'use strict';

const byid = (id) => document.getElementById(id);

// The worker, started afresh after a job is cancelled or fails, and a
// promise of it being ready for a job.
let worker = null;
let workerready = null;
// The job running ('open', 'zip' or 'pack'), if any.
let running = null;
// The archive open, and its entries made on extraction, from the worker.
let archive = null;
let madeentries = [];
// What was chosen to be packed: {items, name}.
let chosen = null;

function startworker() {
  const url = URL.createObjectURL(new Blob([workersource], { type: 'text/javascript' }));
  worker = new Worker(url);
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
  startworker();
}

const jobtitles = { open: 'Reading the archive', scan: 'Reading the archive', zip: 'Making the zip',
                    pack: 'Making the archive' };

async function run(job, message) {
  // A new job ends the one running.
  if (running) restartworker();
  running = job;
  byid('jobtitle').textContent = jobtitles[job];
  byid('progress').value = 0;
  byid('job').hidden = false;
  byid('zip').disabled = true;
  byid('pack').disabled = true;
  await workerready;
  worker.postMessage(message);
}

function finish() {
  running = null;
  byid('job').hidden = true;
  byid('zip').disabled = madeentries.length === 0;
  byid('pack').disabled = chosen === null;
}

// After a cancelled or failed job the new worker is given the open archive
// again; what needs it waits for its tree.
function reopen() {
  if (!archive) return;
  madeentries = [];
  workerready.then(() => worker.postMessage({ type: 'open', file: archive }));
}

function cancel() {
  const job = running;
  if (!job) return;
  restartworker();
  if (job !== 'open') reopen();
  if (job === 'open') {
    madeentries = [];
    setstatus(byid('status'), null, 'Cancelled: the archive was not read to its end.');
  } else if (job === 'zip') {
    setstatus(byid('zipstatus'), null, 'Cancelled: no zip was made.');
  } else if (job === 'pack') {
    setstatus(byid('packstatus'), null, 'Cancelled: no archive was made.');
  }
  finish();
}

function failed(job, message) {
  restartworker();
  if (job !== 'open') reopen();
  const where = job === 'pack' ? 'packstatus' : job === 'zip' ? 'zipstatus' : 'status';
  setstatus(byid(where), null, `Something went wrong in the page: ${message}`);
  finish();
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

function answer(message) {
  switch (message.type) {
  case 'progress':
    if (message.job === 'scan') byid('jobtitle').textContent = 'Reading the contents';
    byid('progress').value = message.total > 0 ? message.done / message.total : 0;
    break;
  case 'listed':
    byid('listing').textContent = message.listing;
    byid('messages').textContent = message.messages;
    byid('results').hidden = false;
    setstatus(byid('status'), message.status, listedsentences[message.status]);
    performance.mark('kolvatra-listed');
    break;
  case 'scanned':
    showcontents(scannedentries(message), message.passed, message.passedcount);
    if (running === null || running === 'open') finish();
    break;
  case 'filedata':
    save(message.blob, downloads.get(message.index));
    downloads.delete(message.index);
    break;
  case 'zipped':
    save(message.blob, zipname(archive.name));
    performance.mark('kolvatra-zipped');
    setstatus(byid('zipstatus'), null, `The zip is made: ${zipname(archive.name)}, ${formatsize(message.blob.size)}.`);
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
    failed(message.job, message.message);
    break;
  }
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

function openarchive(file) {
  archive = file;
  madeentries = [];
  byid('results').hidden = true;
  byid('listing').textContent = '';
  byid('messages').textContent = '';
  byid('tree').textContent = '';
  byid('summary').textContent = '';
  byid('passed').hidden = true;
  setstatus(byid('zipstatus'), null, '');
  setstatus(byid('status'), null, `Reading ${file.name}…`);
  performance.clearMarks();
  performance.mark('kolvatra-open');
  run('open', { type: 'open', file });
}

// The tree of what kolvatra would extract, built from the made entries'
// decoded components; a directory's contents are shown when it is opened.
function showcontents(made, passed, refused) {
  madeentries = made;
  const root = { children: new Map() };
  let files = 0;
  let directories = 0;
  let bytes = 0;
  for (const entry of made) {
    let node = root;
    for (const component of entry.components) {
      if (!node.children.has(component.text)) node.children.set(component.text, { component, children: new Map() });
      node = node.children.get(component.text);
    }
    node.entry = entry;
    if (entry.kind === 0) files++, (bytes += entry.size);
    else directories++;
  }
  byid('summary').textContent =
    `${files} ${files === 1 ? 'file' : 'files'} and ${directories} ${directories === 1 ? 'directory' : 'directories'}` +
    `, ${formatsize(bytes)} in all, as kolvatra would extract them.`;
  showchildren(byid('tree'), root);
  showpassed(passed, refused);
}

// At most this many names of a directory are shown at once.
const shownatonce = 1000;

function showchildren(list, node) {
  const children = [...node.children.values()];
  const more = (from) => {
    for (const child of children.slice(from, from + shownatonce)) list.append(treeitem(child));
    if (from + shownatonce < children.length) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'small';
      button.textContent = `Show ${Math.min(shownatonce, children.length - from - shownatonce)} more`;
      button.addEventListener('click', () => {
        item.remove();
        more(from + shownatonce);
      });
      item.append(button);
      list.append(item);
    }
  };
  more(0);
}

function namespan(component) {
  const fragment = document.createDocumentFragment();
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = shownname(component);
  fragment.append(name);
  if (component.latin1) {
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

function treeitem(node) {
  const item = document.createElement('li');
  if (node.entry.kind === 1) {
    const details = document.createElement('details');
    const summary = document.createElement('summary');
    summary.append(namespan(node.component), '/');
    const count = node.children.size;
    summary.append(note('size', `${count} ${count === 1 ? 'item' : 'items'}`));
    const list = document.createElement('ul');
    details.append(summary, list);
    details.addEventListener('toggle', () => {
      if (details.open && !list.hasChildNodes()) showchildren(list, node);
    });
    item.append(details);
    return item;
  }
  const entry = node.entry;
  item.append(namespan(node.component), note('size', formatsize(entry.size), exactsize(entry.size)));
  if (entry.held < entry.size) {
    item.append(note('note', `cut short: the last ${exactsize(entry.size - entry.held)} are zeros`));
  }
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'small';
  button.textContent = 'Download';
  button.setAttribute('aria-label', `Download ${shownname(node.component)}`);
  button.addEventListener('click', () => {
    downloads.set(entry.index, node.component.text);
    worker.postMessage({ type: 'filedata', index: entry.index });
  });
  item.append(' ', button);
  return item;
}

// The file names asked of the worker ('filedata'), by index.
const downloads = new Map();

// The made entries of the worker's 'scanned' tree, each with its
// components from the top.
function scannedentries(tree) {
  const decoder = new TextDecoder();
  const entries = [];
  for (let index = 0, start = 0; index < tree.count; index++) {
    const component = { text: decoder.decode(tree.names.subarray(start, tree.nameends[index])),
                        latin1: tree.latin1[index] === 1 };
    start = tree.nameends[index];
    const parent = tree.parents[index];
    entries.push({ index, kind: tree.kinds[index], size: tree.sizes[index], held: tree.held[index],
                   components: parent < 0 ? [component] : [...entries[parent].components, component] });
  }
  return entries;
}

function showpassed(passed, count) {
  const list = byid('passedlist');
  list.textContent = '';
  for (const entry of passed) {
    const item = document.createElement('li');
    const name = note('name', entry.name);
    item.append(entry.kind === 1 ? 'directory ' : 'file ', name, note('note', entry.reason));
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
  if (event.target.files.length > 0) openarchive(event.target.files[0]);
});

byid('packfolder').addEventListener('change', (event) => {
  const files = [...event.target.files];
  const items = files.map((file) => ({ path: file.webkitRelativePath || file.name, file }));
  choose(items, items.length > 0 ? items[0].path.split('/')[0] : '');
});

byid('packfiles').addEventListener('change', (event) => {
  choose([...event.target.files].map((file) => ({ path: file.name, file })), 'archive');
});

byid('zip').addEventListener('click', () => {
  performance.mark('kolvatra-zip');
  setstatus(byid('zipstatus'), null, '');
  run('zip', { type: 'zip', deflate: byid('deflate').checked });
});

byid('pack').addEventListener('click', () => {
  byid('packmessages').hidden = true;
  setstatus(byid('packstatus'), null, '');
  run('pack', { type: 'pack', items: chosen.items, latin1: byid('latin1').checked, archivename: chosen.name + '.qvr' });
});

byid('cancel').addEventListener('click', cancel);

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
    openarchive(event.dataTransfer.files[0]);
  }
});

startworker();
