// The module's bindings: the system's code compiled to WebAssembly
// (webtree.cpp, webpack.cpp) as the worker calls it, and
// what it calls back. The compiled module's script follows the worker's
// scripts and takes `Module` from here: its handlers, which set the worker
// up once the module runs.
//
// Takes: the code's standard error (listing.js), the File's reads
// (modulereads.js), the device packs are written to (packjob.js).
// Gives: Module; kolvatra, the table of the code's entry points.
import { output, setupterminal } from './listing.js';
import { setupfs } from './modulereads.js';
import { setupdevice } from './packjob.js';

export var Module = {
  // What the module's runtime says of itself (an abort).
  printErr: (line) => output.err.push(line),
  onRuntimeInitialized: () => {
    setupterminal();
    setupfs();
    setupdevice();
    postMessage({ type: 'ready' });
  },
};

// The system's code, as the worker calls it: one table of its entry
// points (web/CMakeLists.txt exports them).
export const kolvatra = {
  // kolvatra-list on `path`, on the standard output and error, its names
  // in the page's form; its status. The same walk takes the entries for the
  // page's tree, which opened() then makes and leaves in the module for
  // readtree (tree.js).
  open: (path) => Module.ccall('webopen', 'number', ['string'], [path], { async: true }),
  opened: () => Module._webopened(),
  // The page's tree of `path` alone, left in the module for readtree.
  scan: (path) => Module.ccall('webscan', 'number', ['string'], [path], { async: true }),
  // One chosen file (with `source` where its data is mounted) or directory
  // (source null) for the next pack.
  choose: (path, source, size, latin1) =>
    Module.ccall('webchoose', null, ['string', 'string', 'number', 'number'], [path, source, size, latin1 ? 1 : 0]),
  // Packs what was chosen into `device`, named `name`; kolvatra-pack's status.
  pack: (device, name) => Module.ccall('webpack', 'number', ['string', 'string'], [device, name], { async: true }),
};
