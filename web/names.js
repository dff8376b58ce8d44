// Names as the worker decodes the lines of the listing (listing.js,
// decodeline); the tree's are decoded in C++ (web/pagetree.h). How a decoded
// name is shown (its escapes) is the commands' own rule, which the worker
// takes from the C++ (shownname in bindings.js).
//
// Gives: isutf8, latin1text.

// Whether `bytes` are UTF-8: each character in its shortest form, no
// surrogate, nothing past U+10FFFF.
export function isutf8(bytes) {
  for (let i = 0; i < bytes.length; ) {
    const lead = bytes[i];
    if (lead < 0x80) {
      i++;
      continue;
    }
    // The bytes after the lead, and the range of the first of them.
    let more = 1;
    let low = 0x80;
    let high = 0xbf;
    if (lead >= 0xe0 && lead <= 0xef) {
      more = 2;
      if (lead === 0xe0) low = 0xa0;
      if (lead === 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3;
      if (lead === 0xf0) low = 0x90;
      if (lead === 0xf4) high = 0x8f;
    } else if (lead < 0xc2 || lead > 0xdf) {
      return false;
    }
    if (i + more >= bytes.length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (let k = 2; k <= more; k++) if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf) return false;
    i += more + 1;
  }
  return true;
}

// Bytes as ISO-8859-1 text, each byte the character of its own value.
export function latin1text(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += 4096)
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 4096));
  return text;
}
