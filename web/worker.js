// The page's worker: runs the system's own code (webtree.cpp and webpack.cpp,
// compiled to WebAssembly and following the worker's scripts) on the File
// the user chose, read lazily through WORKERFS one slice at a time, and
// makes what the page hands out: the zip (zipmaker.js), the folder
// (folderwriter.js), each file's own data, and archives. The page cancels a
// job by ending the worker; it then sends the new worker the open archive
// again ('open').
//
// Opening an archive ('open') gives its listing as kolvatra-list writes it,
// a thousand lines at a time ({type: 'listing', text, lines}, the lines
// decoded, each with its newline), then {type: 'listed', messages, status}
// once it is listed, then 'scanned' once its tree is made.
//
// The tree, as 'scanned' hands it to the page, one slot per entry kolvatra
// makes, in the walk's order (a directory before what it holds), so that a
// million entries take a few typed arrays and one buffer of names:
//   {type: 'scanned', count,
//    kinds:    Uint8Array, 0 a file, 1 a directory (filekind, directorykind);
//    parents:  Int32Array, the index of the directory it is in, -1 at the top;
//    names:    Uint8Array, the UTF-8 of each entry's last component decoded
//              (UTF-8 where valid, else ISO-8859-1), one after another;
//    nameends: Uint32Array, where each name ends in `names` (entry i's name
//              is names.subarray(i ? nameends[i - 1] : 0, nameends[i]));
//    latin1:   Uint8Array, 1 where that component was read as ISO-8859-1;
//    sizes:    Float64Array, the bytes kolvatra writes of a file;
//    held:     Float64Array, the bytes the archive holds of them (the rest
//              are zeros);
//    starts, order: each directory's entries in the walk's order, those of
//              slot s (0 the top, entry i at i + 1) at order[starts[s]] ..
//              order[starts[s + 1] - 1]; Uint32Array of count + 2 and
//              Int32Array of count;
//    files, bytes: how many files, and the bytes kolvatra writes in all;
//    shown:    Map, index -> the name shown (its escapes as the commands
//              show them on a terminal, webnames.cpp), only for the names
//              whose shown text is not their decoded text;
//    passed:   [{name, kind, reason}], the first `passedkept` entries that
//              kolvatra makes nothing of, or that the zip and the folder
//              leave out, each with its name shown as on a terminal and a
//              sentence; passedcount: how many there are in all}.
// 'filedata' {index} takes the same index.
//
// The kinds, the statuses and the plan's decisions (actionmade, ...) are the
// C++ headers' own constants, which a script imports from its header and
// makepage.mjs puts before the worker's scripts.
//
// This file is the jobs' dispatcher: each message of the page starts its
// job, whose file says how it is done: 'open' (openjob.js), 'zip',
// 'extract' and 'filedata' (extractjobs.js), 'pack' (packjob.js); 'bytes'
// answers a read of the page's (forwardreader.js). A zip's message holds
// `ports`, one for each deflate worker the page started for it
// (zipdeflate.js); the zip's worker says 'deflatelost' when it ends them.
//
// Gives: jobrunning.
import { pageanswered } from './forwardreader.js';
import { open } from './openjob.js';
import { zipjob, extractjob, filedata } from './extractjobs.js';
import { zipdeflatewith } from './zipdeflate.js';
import { pack } from './packjob.js';

// The job running, which a read of the page with no answer fails.
export let jobrunning = null;

self.onmessage = async (event) => {
  const job = event.data;
  if (job.type === 'bytes') {
    pageanswered(job);
    return;
  }
  jobrunning = job.type;
  try {
    if (job.type === 'open') {
      await open(job.file);
    } else if (job.type === 'zip') {
      zipdeflatewith(job.ports);
      await zipjob(job.deflate);
    } else if (job.type === 'extract') {
      await extractjob(job.directory);
    } else if (job.type === 'filedata') {
      await filedata(job.index);
    } else if (job.type === 'pack') {
      await pack(job.items, job.latin1, job.archivename);
    }
  } catch (error) {
    postMessage({ type: 'failed', job: job.type, message: String(error && error.message ? error.message : error) });
  }
};
