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

// The components of a name as stored, each decoded on its own, so that a
// directory and the names inside it read alike whatever the others hold.
function decodecomponents(bytes) {
  const components = [];
  let start = 0;
  for (let i = 0; i <= bytes.length; i++) {
    if (i === bytes.length || bytes[i] === 0x2f) {
      components.push(decodename(bytes.subarray(start, i)));
      start = i + 1;
    }
  }
  return components;
}
