// The tree of what kolvatra makes, as the zip and the folder hold it and
// the page shows it: made of the walk's entries and the plan's decisions
// (maketree), with the names the zip and the folder pass over and why.
//
// Takes: the arrays that grow, the names decoded (names.js) and shown
// (bindings.js), the zip's name rules (zipnames.js), the tree made
// (openjob.js), and the plan's decisions.
// Gives: maketree, samebytes, treeentries, treetotal, leftout.
import { bytelist, numberlist } from './growable.js';
import { decodename } from './names.js';
import { zipnamerule, zipreasons } from './zipnames.js';
import { kolvatra, utf8, shownname } from './bindings.js';
import { tree } from './openjob.js';
import { directorykind } from '../archive/format.h';
import { actionmade, actionreplaces, actionreplaced, reasonexists, reasonnegativesize, reasonleaves, reasonnoname,
         reasonlongcomponent, reasonnoparent, reasonnotdirectory, reasontaken } from '../common/extractplan.h';

// At most this many of the entries passed over are kept, with their names
// and reasons, for the page to show.
const passedkept = 1000;

// The sentence the page shows beside an entry kolvatra makes nothing of,
// by the plan's reason ('' for one that is no loss: a directory entry for
// a directory made already); one replaced by a later file, and one that
// ends kolvatra's run, which the page leaves out and goes on.
const refusedsentence = 'refused: see the messages';
const reasonsentences = new Map([
  [reasonexists, ''],
  [reasonnegativesize, refusedsentence],
  [reasonleaves, refusedsentence],
  [reasonnoname, refusedsentence],
  [reasonlongcomponent, refusedsentence],
  [reasonnoparent, 'the directory it goes in is not made before it'],
  [reasonnotdirectory, 'the directory it goes in is not made before it'],
  [reasontaken, 'an entry of the other kind has this name'],
]);
const replacedsentence = 'a later entry of the same name replaces it';

function passedsentence(action, reason) {
  if (action === actionreplaced) return replacedsentence;
  return reasonsentences.get(reason) ?? refusedsentence;
}

// The names the tree has taken, each by the directory it is in (its id)
// and its last component decoded (UTF-8): the entries of the tree, whose
// id is their index, and the names passed over, ids -2, -3, ..., below
// which nothing is kept; -1 is the top. The names and directories of the
// tree's entries are the tree's own (`names`, a bytelist, with `ends` and
// `parents`, which maketree fills for an entry before it adds its name);
// only those passed over are kept here. An open-addressing table over
// typed arrays, so that a million names take no string or object each,
// nor a second copy of their bytes.
class nametable {
  constructor(total, names, ends, parents) {
    this.names = names;
    this.ends = ends;
    this.parents = parents;
    this.passedparents = new numberlist(Int32Array);
    this.passedbytes = new bytelist();
    this.passedends = new numberlist(Uint32Array);
    let size = 1024;
    while (size < 2 * total) size *= 2;
    this.slots = new Int32Array(size); // a name's id + 1, 0 for none
  }

  static hash(parent, bytes) {
    let hash = Math.imul(parent ^ 0x811c9dc5, 0x01000193);
    for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193);
    return hash;
  }

  // The slot of (parent, bytes): the one that holds it, or the empty one
  // where it goes.
  slot(parent, bytes) {
    const mask = this.slots.length - 1;
    for (let slot = nametable.hash(parent, bytes) & mask;; slot = (slot + 1) & mask) {
      const id = this.slots[slot] - 1;
      if (id === -1) return slot;
      let held;
      if (id >= 0) {
        if (this.parents[id] !== parent) continue;
        held = this.names.bytes.subarray(id ? this.ends[id - 1] : 0, this.ends[id]);
      } else {
        const passed = -2 - id;
        if (this.passedparents.values[passed] !== parent) continue;
        held = this.passedbytes.bytes.subarray(passed ? this.passedends.values[passed - 1] : 0,
                                               this.passedends.values[passed]);
      }
      if (samebytes(held, bytes)) return slot;
    }
  }

  // The id of the name `bytes` in directory `parent`, or null.
  find(parent, bytes) {
    const id = this.slots[this.slot(parent, bytes)] - 1;
    return id === -1 ? null : id;
  }

  // Takes a name not taken yet: the tree's entry `id`, or one passed over
  // when `id` is null.
  add(parent, bytes, id) {
    const slot = this.slot(parent, bytes);
    if (id === null) {
      id = -2 - this.passedends.length;
      this.passedparents.push(parent);
      this.passedbytes.push(bytes);
      this.passedends.push(this.passedbytes.length);
    }
    this.slots[slot] = id + 1;
  }
}

export function samebytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// A decoded component ({text, latin1}) as UTF-8: its own `bytes` where
// they were valid UTF-8.
const decodedbytes = (decoded, bytes) => (decoded.latin1 ? utf8.encode(decoded.text) : bytes);

// The tree of what kolvatra makes, as the zip and the folder hold it: the
// walk's made entries with their names decoded component by component, in
// 'scanned' shape (above), with what each entry needs beside (`offsets`,
// the full name of each directory); and the entries passed over, those the
// zip rules leave out (zipnames.js) among them. Of two entries whose
// decoded names are the same, the first is kept: a later directory then
// is the same directory, anything else is passed over, and so is every
// entry below a name passed over. Entries come mostly one directory after
// another, so the directory of the last entry is kept at hand (`last`).
export function maketree(walk) {
  const total = walk.kinds.length;
  const kinds = new Uint8Array(total);
  const parents = new Int32Array(total);
  const latin1 = new Uint8Array(total);
  const sizes = new Float64Array(total);
  const held = new Float64Array(total);
  const offsets = new Float64Array(total);
  const nameends = new Uint32Array(total);
  // The last components take at most the bytes of the names stored, but
  // for names read as ISO-8859-1, which grow once decoded.
  const names = new bytelist(walk.names.length);
  const directorynames = new Map(); // index -> its full decoded name
  const shown = new Map(); // index -> its shown name, where that is not its decoded name
  const taken = new nametable(total, names, nameends, parents);
  const passed = [];
  let passedcount = 0;
  let count = 0;
  const passover = (at, kind, reason) => {
    if (passed.length < passedkept) {
      const raw = walk.names.bytes.subarray(at ? walk.nameends.values[at - 1] : 0, walk.nameends.values[at]);
      passed.push({ name: shownname(decodename(raw)), kind, reason });
    }
    passedcount++;
  };
  // The directory an entry is in: the bytes of its resolved name, its id
  // (null where no name of the tree is the same) and its decoded name.
  const directory = (bytes) => {
    let id = -1;
    const texts = [];
    for (let start = 0; start <= bytes.length;) {
      let end = bytes.indexOf(0x2f, start);
      if (end < 0) end = bytes.length;
      const raw = bytes.subarray(start, end);
      const decoded = decodename(raw);
      if (id !== null) id = taken.find(id, decodedbytes(decoded, raw));
      texts.push(decoded.text);
      start = end + 1;
    }
    return { bytes, id, text: texts.join('/') };
  };
  let last = { bytes: null, id: null, text: '' };
  for (let at = 0; at < total; at++) {
    const kind = walk.kinds.values[at];
    const action = walk.actions.values[at];
    if (action !== actionmade && action !== actionreplaces) {
      const sentence = passedsentence(action, walk.reasons.values[at]);
      if (sentence) passover(at, kind, sentence);
      continue;
    }
    const resolved = walk.sameresolved.values[at]
      ? walk.names.bytes.subarray(at ? walk.nameends.values[at - 1] : 0, walk.nameends.values[at])
      : walk.resolved.bytes.subarray(at ? walk.resolvedends.values[at - 1] : 0, walk.resolvedends.values[at]);
    const slash = resolved.lastIndexOf(0x2f);
    const rawlast = resolved.subarray(slash + 1);
    const decoded = decodename(rawlast);
    const lastbytes = decodedbytes(decoded, rawlast);
    let parent = -1;
    let name = decoded.text;
    if (slash >= 0) {
      const above = resolved.subarray(0, slash);
      // A directory not found is looked for again: it may be made since.
      if (last.id === null || !samebytes(last.bytes, above)) last = directory(above);
      parent = last.id;
      name = `${last.text}/${decoded.text}`;
    }
    const other = parent === null ? null : taken.find(parent, lastbytes);
    let reason = zipnamerule(name);
    if (reason === null && parent !== -1 && (parent === null || parent < 0 || kinds[parent] !== directorykind))
      reason = zipreasons.under;
    if (reason === null && other !== null) {
      if (other >= 0 && kind === directorykind && kinds[other] === directorykind) continue; // the same directory
      reason = other >= 0 && kinds[other] !== kind ? zipreasons.otherkind : zipreasons.samename;
    }
    if (reason !== null) {
      if (other === null && parent !== null) taken.add(parent, lastbytes, null);
      passover(at, kind, reason);
      continue;
    }
    kinds[count] = kind;
    parents[count] = parent;
    latin1[count] = decoded.latin1 ? 1 : 0;
    sizes[count] = walk.sizes.values[at];
    held[count] = walk.held.values[at];
    offsets[count] = walk.offsets.values[at];
    names.push(lastbytes);
    nameends[count] = names.length;
    const lastshown = kolvatra.shownname(lastbytes, decoded.latin1);
    if (lastshown !== null) shown.set(count, lastshown);
    taken.add(parent, lastbytes, count);
    if (kind === directorykind) directorynames.set(count, name);
    count++;
  }
  return {
    count, kinds: kinds.subarray(0, count), parents: parents.subarray(0, count),
    names: names.bytes.subarray(0, names.length), nameends: nameends.subarray(0, count),
    latin1: latin1.subarray(0, count), sizes: sizes.subarray(0, count), held: held.subarray(0, count),
    offsets: offsets.subarray(0, count), directorynames, shown, passed, passedcount,
  };
}

const namedecoder = new TextDecoder();

// The entries of the tree in order, each {name, directory, parent,
// component, offset, size, held}, `name` its full decoded name.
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
