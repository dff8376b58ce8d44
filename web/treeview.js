// The tree view: what kolvatra would extract, as the worker's 'scanned'
// gives it, a directory's names made into elements as it is opened, with a
// download of each file; and the names not extracted.
//
// Takes: the page's elements, the worker and whether it holds the archive
// (pagejobs.js).
// Gives: tree, forgettree, showcontents, downloads.
import { byid, formatsize, exactsize } from './elements.js';
import { worker, running, workerholds } from './pagejobs.js';
import { directorykind } from '../archive/format.h';

// The tree of what kolvatra makes of it (tree.js).
export let tree = null;

// Forgets the tree shown: the archive is opened afresh, or not read to its end.
export function forgettree() {
  tree = null;
}

// The tree of what kolvatra would extract: the worker's 'scanned' (its
// shape is written at the top of worker.js), typed arrays with a slot per
// entry and each directory's entries beside them (starts, order). Only what
// is open is made into elements, a thousand names of a directory at a time.
export function showcontents(scanned) {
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
export const downloads = new Map();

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
