// What webtree.cpp calls in the worker: each entry of the walk with the
// plan's decision on it, and a later change of an earlier entry, handed on
// to the handlers the worker sets on Module (the interface is described at
// the top of webtree.cpp).
mergeInto(LibraryManager.library, {
  webentry: function (name, namelength, resolved, resolvedlength, kind, offset, size, held, action, reason) {
    Module['onentry'](HEAPU8.slice(name, name + namelength), HEAPU8.slice(resolved, resolved + resolvedlength),
      kind, offset, size, held, action, reason);
  },
  webchange: function (index, action) {
    Module['onchange'](index, action);
  },
});
