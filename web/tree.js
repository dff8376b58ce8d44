// The tree of what kolvatra makes, as the zip and the folder hold it and
// the page shows it: read from the module once a walk made it (webtree.cpp,
// web/pagetree.h, which decide every entry and name, the names the zip and
// the folder pass over among them), in the 'scanned' shape of worker.js's
// head, with what the worker needs beside: each file's `offsets` and each
// directory's full decoded name (`directorynames`); and the sentence the
// page shows beside each entry passed over. Nothing is decided here.
//
// Takes: the module's memory and entry points, the tree read (openjob.js),
// the page tree's rules and parts.
// Gives: readtree, samebytes, treeentries, treetotal, leftout.
import { Module } from './bindings.js';
import { tree } from './openjob.js';
import { HEAPU8, UTF8ToString } from 'kolvatraweb';
import { directorykind } from '../archive/format.h';
import { pageruleplan, pageruleleaves, pageruledevice, pageruletoolong, pagerulesamename, pageruleotherkind,
         pageruleunder } from '../web/pagetree.h';
import { treekinds, treeparents, treenames, treenameends, treelatin1, treesizes, treeheld, treeoffsets,
         treeshownslots, treeshown, treeshownends, treepassednames, treepassedends, treepassedkinds,
         treepassedactions, treepassedreasons, treepassedrules, treeheaders } from '../web/webtree.h';

// The sentence the page shows beside an entry kolvatra makes nothing of,
// by the plan's action and reason ('' for one that is no loss: a directory
// entry for a directory made already): describe's, from the C++
// (webdescribe.cpp).
function passedsentence(action, reason) {
  return UTF8ToString(Module._webdescribe(action, reason));
}

// The sentence the page shows beside an entry its zip and its folder leave
// out, by the page's rule (pagerule).
const zipreasons = {
  leaves: 'where Windows opens it, this name leaves the folder',
  device: 'where Windows opens it, this name holds a device name',
  toolong: 'a name component is longer than 255 bytes once decoded',
  samename: 'another name reads the same once decoded',
  otherkind: 'an entry of the other kind reads the same once decoded',
  under: 'the directory it goes in is left out',
};
const rulesentences = new Map([
  [pageruleleaves, zipreasons.leaves],
  [pageruledevice, zipreasons.device],
  [pageruletoolong, zipreasons.toolong],
  [pagerulesamename, zipreasons.samename],
  [pageruleotherkind, zipreasons.otherkind],
  [pageruleunder, zipreasons.under],
]);

const treetext = new TextDecoder();

// A copy of one part of the module's tree, as an array of `type`.
function treepartof(part, type) {
  const start = Module._webtreepart(part);
  return new type(HEAPU8.slice(start, start + Module._webtreebytes(part)).buffer);
}

// The i-th of names one after another, ending at `ends`, as text.
const nthtext = (bytes, ends, i) => treetext.decode(bytes.subarray(i ? ends[i - 1] : 0, ends[i]));

// The tree webscan left in the module, which then lets it go.
export function readtree() {
  const tree = {
    kinds: treepartof(treekinds, Uint8Array), parents: treepartof(treeparents, Int32Array),
    names: treepartof(treenames, Uint8Array), nameends: treepartof(treenameends, Uint32Array),
    latin1: treepartof(treelatin1, Uint8Array), sizes: treepartof(treesizes, Uint32Array),
    held: treepartof(treeheld, Uint32Array), offsets: treepartof(treeoffsets, Float64Array),
    headers: treepartof(treeheaders, Uint32Array),
    passedcount: Module._webpassedcount(),
  };
  tree.count = tree.kinds.length;
  const shownslots = treepartof(treeshownslots, Uint32Array);
  const shownbytes = treepartof(treeshown, Uint8Array);
  const shownends = treepartof(treeshownends, Uint32Array);
  tree.shown = new Map();
  for (let i = 0; i < shownslots.length; i++) tree.shown.set(shownslots[i], nthtext(shownbytes, shownends, i));
  const passednames = treepartof(treepassednames, Uint8Array);
  const passedends = treepartof(treepassedends, Uint32Array);
  const passedkinds = treepartof(treepassedkinds, Uint8Array);
  const passedactions = treepartof(treepassedactions, Uint8Array);
  const passedreasons = treepartof(treepassedreasons, Uint8Array);
  const passedrules = treepartof(treepassedrules, Uint8Array);
  tree.passed = [];
  for (let i = 0; i < passedkinds.length; i++) {
    const rule = passedrules[i];
    tree.passed.push({
      name: nthtext(passednames, passedends, i), kind: passedkinds[i],
      reason: rule === pageruleplan ? passedsentence(passedactions[i], passedreasons[i]) : rulesentences.get(rule),
    });
  }
  Module._webtreedone();
  tree.directorynames = new Map();
  for (let i = 0; i < tree.count; i++) {
    if (tree.kinds[i] !== directorykind) continue;
    const component = nthtext(tree.names, tree.nameends, i);
    const parent = tree.parents[i];
    tree.directorynames.set(i, parent < 0 ? component : `${tree.directorynames.get(parent)}/${component}`);
  }
  return tree;
}

export function samebytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const namedecoder = new TextDecoder();

// The entries of the tree in order, each {name, directory, parent,
// component, offset, size, held, header}, `name` its full decoded name,
// `header` a file's digest of its header (entryheld, entrybytes.js).
export function* treeentries() {
  let start = 0;
  for (let index = 0; index < tree.count; index++) {
    const component = namedecoder.decode(tree.names.subarray(start, tree.nameends[index]));
    start = tree.nameends[index];
    const parent = tree.parents[index];
    const directory = tree.kinds[index] === directorykind;
    yield [index, {
      name: directory ? tree.directorynames.get(index) : parent < 0 ? component : tree.directorynames.get(parent) + '/' + component,
      directory, parent, component, offset: tree.offsets[index], size: tree.sizes[index], held: tree.held[index],
      header: tree.headers[index],
    }];
  }
}

export function treetotal() {
  let total = 0;
  for (let index = 0; index < tree.count; index++) total += tree.sizes[index];
  return total;
}

// The lines that name what the zip or the folder leaves out beyond what
// kolvatra-list reports.
export function leftout() {
  const zipped = new Set(Object.values(zipreasons));
  return tree.passed.filter((entry) => zipped.has(entry.reason))
    .map((entry) => `${entry.name}: ${entry.reason}\n`).join('');
}
