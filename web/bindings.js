// The module's bindings: the system's code compiled to WebAssembly
// (webtree.cpp, webpack.cpp, webnames.cpp) as the worker calls it, and
// what it calls back. The compiled module's script follows the worker's
// scripts and takes `Module` from here: its handlers, which set the worker
// up once the module runs.
//
// Takes: the code's standard error (listing.js), the File's reads
// (modulereads.js), the device packs are written to (packjob.js).
// Gives: Module; kolvatra, the table of the code's entry points; utf8;
// shownname.
import { output, setupterminal } from './listing.js';
import { setupfs } from './modulereads.js';
import { setupdevice } from './packjob.js';
import { HEAPU8, UTF8ToString } from 'kolvatraweb';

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
  // kolvatra-list on `path`, on the standard output and error; its status.
  // The same walk takes the entries for the page's tree, which opened()
  // then makes and leaves in the module for readtree (tree.js).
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
  // A decoded name, its UTF-8 `bytes`, as the commands show it on a
  // terminal (webnames.cpp); null when that is the decoded name itself.
  // Called for every entry of the tree: the bytes go straight into the
  // module's memory, with no string made of them.
  shownname: (bytes, latin1) => {
    if (bytes.length > namebuffer.size) {
      Module._free(namebuffer.pointer);
      namebuffer.size = Math.max(bytes.length, 2 * namebuffer.size);
      namebuffer.pointer = Module._malloc(namebuffer.size);
    }
    HEAPU8.set(bytes, namebuffer.pointer);
    const shown = Module._webshownname(namebuffer.pointer, bytes.length, latin1 ? 1 : 0);
    return shown === 0 ? null : UTF8ToString(shown);
  },
};

// Where the module is handed a name to show (kolvatra.shownname).
const namebuffer = { pointer: 0, size: 0 };

export const utf8 = new TextEncoder();

// A decoded name ({text, latin1}, names.js) as the page shows it.
export const shownname = (decoded) => kolvatra.shownname(utf8.encode(decoded.text), decoded.latin1) ?? decoded.text;
