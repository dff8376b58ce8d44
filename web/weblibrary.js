// What webtree.cpp calls in the worker: each entry of the walk, handed
// on to the handlers the worker sets on Module.
mergeInto(LibraryManager.library, {
  webentry: function (name, namelength, resolved, resolvedlength, kind, offset, size, held, fate) {
    Module['onentry'](HEAPU8.slice(name, name + namelength), HEAPU8.slice(resolved, resolved + resolvedlength),
      kind, offset, size, held, fate);
  },
  webfate: function (index, fate) {
    Module['onfate'](index, fate);
  },
});
