// Names as the worker decodes them for the tree, the zip and the folder.
// How a decoded name is shown (its escapes) is the commands' own rule,
// which the worker takes from the C++ (shownname in worker.js).
'use strict';

const utf8decoder = new TextDecoder('utf-8', { fatal: true });

// A name's bytes as text: as UTF-8 where they are valid UTF-8, else as
// ISO-8859-1, each byte the character of its own value (latin1 set).
function decodename(bytes) {
  try {
    return { text: utf8decoder.decode(bytes), latin1: false };
  } catch {
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return { text, latin1: true };
  }
}
