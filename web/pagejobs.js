// The page's jobs: the worker that runs them (worker.js), started afresh
// after a job is cancelled or fails and sent the open archive again; the
// deflated zip's workers, started for each such zip; what can be started
// when; and the worker's messages, each handed to the view it is for.
//
// Takes: the scripts of the worker and of the deflate workers, the page's
// elements, the views (treeview.js, listingview.js, packview.js), the
// jobs' starts (page.js).
// Gives: worker, running, archive, workerholds, startworker, run, cancel,
// retry, loadarchive.
import { workersource } from 'workerscript';
import { zipdeflatesource } from 'deflatescript';
import { byid, setstatus, save, formatsize } from './elements.js';
import { tree, forgettree, showcontents, downloads } from './treeview.js';
import { listedsentences, showlisting } from './listingview.js';
import { chosen, packedsentences, startpack } from './packview.js';
import { startzip, startextract } from './page.js';

// The worker, started afresh after a job is cancelled or fails, and a
// promise of it being ready for a job.
export let worker = null;
let workerready = null;
// The job running ('open', 'reopen', 'zip', 'extract' or 'pack'), if any.
export let running = null;
// The archive open.
export let archive = null;
// Whether the worker running holds the archive open: it has answered
// 'scanned' for it. A worker started afresh holds nothing until the
// archive is sent to it again; until then nothing is made from it.
export let workerholds = false;
// The job that failed last, which "Try again" runs again.
let failedjob = null;
// The listing's status when the archive was opened, which the archive sent
// again must give again; whether it did not ('reopen'), and the job whose
// status tells what the archive sent again came to.
let listedstatus = null;
let reopenchanged = false;
let reopenfor = 'zip';

export function startworker() {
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

// The deflated zip's workers: one for each core but the one that reads, up
// to `zipdeflatersmost` (a test sets another number), started by the page
// for each deflated zip,
// as the worker is, from a blob: URL (where a worker cannot start one of
// its own: WebKit's, from file://; and in firefox-esr, on a loaded machine,
// a worker that had started a dozen at times stopped for good). Each is
// handed one end of a MessageChannel and the zip's worker the other, with
// the job (zipdeflate.js); they are ended with the job, or once the zip's
// worker says it lost one.
// Ten deflate as fast as the zip's worker reads and hands them the files:
// on 15 cores, the mixed workload's zip took 1.2 s with 10 and 1.3 s with
// 12 or 14, whose garbage took the renderer 150 MiB higher.
const zipdeflatersmost = 10;
let zipdeflaters = Math.max(1, Math.min(zipdeflatersmost, (navigator.hardwareConcurrency || 2) - 1));
let deflaters = [];
let deflatersurl = null;

function startdeflaters() {
  deflatersurl = URL.createObjectURL(new Blob([zipdeflatesource], { type: 'text/javascript' }));
  const ports = [];
  for (let i = 0; i < zipdeflaters; i++) {
    let deflater;
    try {
      // Named in its URL's fragment, which the tests go by.
      deflater = new Worker(`${deflatersurl}#deflate`);
    } catch {
      break;
    }
    // One that fails to start never says so: the zip's worker's time
    // limit ends them all.
    deflater.onerror = (event) => event.preventDefault();
    const channel = new MessageChannel();
    deflater.postMessage(null, [channel.port1]);
    deflaters.push(deflater);
    ports.push(channel.port2);
  }
  return ports;
}

function enddeflaters() {
  for (const deflater of deflaters) deflater.terminate();
  deflaters = [];
  if (deflatersurl) URL.revokeObjectURL(deflatersurl);
  deflatersurl = null;
}

function restartworker() {
  worker.terminate();
  enddeflaters();
  downloads.clear();
  startworker();
}

const jobtitles = { open: 'Reading the archive', reopen: 'Opening the archive again', zip: 'Making the zip',
                    extract: 'Extracting to the folder', pack: 'Making the archive' };

export async function run(job, message) {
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
  const ports = job === 'zip' && message.deflate ? startdeflaters() : [];
  worker.postMessage({ ...message, ports }, ports);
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
  enddeflaters();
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

export function cancel() {
  const job = running;
  if (!job) return;
  restartworker();
  if (job === 'open') {
    forgettree();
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
    forgettree();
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

export function retry() {
  const job = failedjob;
  if (job === 'open') loadarchive(archive);
  else if (job === 'reopen') reopen();
  else if (job === 'zip') startzip();
  else if (job === 'extract') startextract();
  else if (job === 'pack') startpack();
}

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
  case 'deflatelost':
    enddeflaters();
    break;
  case 'progress':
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

// What the zip says of the names it leaves out beyond kolvatra's own
// (`notes`, a line each), which Not extracted names with their reasons.
function leftoutsentence(notes) {
  const count = notes ? notes.split('\n').length - 1 : 0;
  if (count === 0) return '.';
  return `, leaving out ${count} ${count === 1 ? 'name' : 'names'} that would not extract where it is opened: ` +
    'see Not extracted.';
}

function zipname(name) {
  return name.replace(/\.qvr$/i, '') + '.zip';
}

export function loadarchive(file) {
  archive = file;
  forgettree();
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
