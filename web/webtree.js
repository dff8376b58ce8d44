// The page's tree as the worker holds it: read from the module once webscan
// made it (webtree.cpp, web/pagetree.h, which decide every entry and name),
// in the 'scanned' shape of worker.js's head, with what the worker needs
// beside: each file's `offsets` and each directory's full decoded name
// (`directorynames`). Nothing is decided here.
//
// Takes from the others: the module's memory and entry points (Module,
// HEAPU8, after this script), passedsentence (worker.js), the constants of
// web/pagetree.h and web/webtree.h (makepage.mjs).
'use strict';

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
function readtree() {
  const tree = {
    kinds: treepartof(treekinds, Uint8Array), parents: treepartof(treeparents, Int32Array),
    names: treepartof(treenames, Uint8Array), nameends: treepartof(treenameends, Uint32Array),
    latin1: treepartof(treelatin1, Uint8Array), sizes: treepartof(treesizes, Float64Array),
    held: treepartof(treeheld, Float64Array), offsets: treepartof(treeoffsets, Float64Array),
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
