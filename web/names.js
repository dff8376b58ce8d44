// Names as the page shows them and as its zips store them; both the page
// and its worker use these.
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

function octal(byte) {
  return '\\' + byte.toString(8).padStart(3, '0');
}

// A decoded name as kolvatra shows one on a terminal: control characters
// (C0, DEL, C1) and the backslash as a backslash and three octal digits of
// each of their bytes, so that no name can pass for another.
function shownname(decoded) {
  let shown = '';
  for (const character of decoded.text) {
    const code = character.codePointAt(0);
    if (code < 0x20 || code === 0x5c || code === 0x7f) shown += octal(code);
    else if (code >= 0x80 && code < 0xa0) shown += decoded.latin1 ? octal(code) : octal(0xc2) + octal(code);
    else shown += character;
  }
  return shown;
}

const utf8encoder = new TextEncoder();

// A line that kolvatra-list wrote to a terminal, where every byte of a
// name that is not valid UTF-8 reads as an escape, shown with its name
// decoded: the line's bytes are taken back from the escapes; when they are
// valid UTF-8 the line stays as it is, else it is read as ISO-8859-1.
function decodeline(line) {
  if (!line.includes('\\')) return line;
  const bytes = [];
  for (let i = 0; i < line.length; ) {
    const escape = /^\\[0-3][0-7][0-7]/.exec(line.slice(i, i + 4));
    if (escape) {
      bytes.push(parseInt(escape[0].slice(1), 8));
      i += 4;
      continue;
    }
    const character = String.fromCodePoint(line.codePointAt(i));
    bytes.push(...utf8encoder.encode(character));
    i += character.length;
  }
  const decoded = decodename(Uint8Array.from(bytes));
  return decoded.latin1 ? shownname(decoded) : line;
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
