// The listing: what the code writes, line by line, decoded, to the page
// (kolvatra-list's listing, on its standard output) or to the messages
// (its standard error).
//
// Gives: output, startlisting, postlisting, setupterminal, collected,
// lines.
import { isutf8, latin1text } from './names.js';
import { shownname } from './bindings.js';
import { TTY } from 'kolvatraweb';

// Where the standard error of the code goes, line by line, decoded. Its
// standard output is kolvatra-list's listing (webopen alone writes there):
// the listing's lines, decoded, go to the page as they come, `listingpiece`
// lines a message ('listing' {text, lines}), so that neither thread ever
// holds the whole listing but as the page shows it; `listing` holds the
// lines of the piece not yet posted.
export const output = { err: [] };
const listingpiece = 1000;
let listing = [];

export function postlisting() {
  if (listing.length > 0) postMessage({ type: 'listing', text: listing.join(''), lines: listing.length });
  listing = [];
}

// Starts a listing: no line of an earlier one comes with it.
export function startlisting() {
  listing = [];
}

// kolvatra-list gives kolvatra's line for a directory that no file system
// can make, with the system's reason. The page's C library words the reason
// for a name too long otherwise than the GNU C library the commands run
// with; the page shows the commands' words.
const reasons = new Map([['mkdir: Filename too long', 'mkdir: File name too long']]);

// A line the code wrote, its bytes without the newline, by where it went.
function printed(bytes, error) {
  const line = decodeline(bytes);
  if (error) {
    output.err.push(reasons.get(line) ?? line);
    return;
  }
  listing.push(line + '\n');
  if (listing.length === listingpiece) postlisting();
}

const linedecoder = new TextDecoder();
// The bytes of the line being decoded (decodeline) and of the line shown,
// grown as lines need.
let linebytes = new Uint8Array(1024);
let shownbytes = new Uint8Array(1024);
const isoctal = (byte) => byte >= 0x30 && byte <= 0x37;

// A line that kolvatra-list wrote to a terminal (its bytes, UTF-8), where
// every byte of a name that is not valid UTF-8 reads as an escape, shown
// with its name decoded: the line's bytes are taken back from the escapes;
// when they are valid UTF-8 the line stays as it is, else it is read as
// ISO-8859-1 and shown as the commands show such a name (shownname). Lines
// of such names are most of a listing from the original system, so this is
// one pass over the bytes, with no string made on the way: where every
// byte beyond ASCII is an escape, the line shown is the line with each
// escape of a character of ISO-8859-1's own (0xA0 up) put back as that
// character, the commands' other escapes kept.
function decodeline(bytes) {
  if (bytes.indexOf(0x5c) < 0) return linedecoder.decode(bytes);
  if (linebytes.length < bytes.length) {
    linebytes = new Uint8Array(2 * bytes.length);
    shownbytes = new Uint8Array(2 * bytes.length);
  }
  let length = 0;
  let shown = 0;
  let high = false; // an escape of a byte beyond ASCII
  let raw = false; // a byte beyond ASCII not escaped
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (byte === 0x5c && i + 3 < bytes.length && bytes[i + 1] >= 0x30 && bytes[i + 1] <= 0x33 &&
        isoctal(bytes[i + 2]) && isoctal(bytes[i + 3])) {
      const value = ((bytes[i + 1] - 0x30) << 6) | ((bytes[i + 2] - 0x30) << 3) | (bytes[i + 3] - 0x30);
      high ||= value >= 0x80;
      linebytes[length++] = value;
      if (value >= 0xa0) {
        shownbytes[shown++] = 0xc0 | (value >> 6);
        shownbytes[shown++] = 0x80 | (value & 0x3f);
      } else {
        shownbytes.set(bytes.subarray(i, i + 4), shown);
        shown += 4;
      }
      i += 3;
    } else {
      raw ||= byte >= 0x80;
      linebytes[length++] = byte;
      shownbytes[shown++] = byte;
    }
  }
  // Escapes of ASCII bytes alone leave the line's bytes UTF-8.
  const line = linebytes.subarray(0, length);
  if (!high || isutf8(line)) return linedecoder.decode(bytes);
  return raw ? shownname({ text: latin1text(line), latin1: true }) : linedecoder.decode(shownbytes.subarray(0, shown));
}

// The code's standard output and error, terminals as the commands' are on
// the user's screen (so kolvatra-list escapes what they would act on), are
// taken a write at a time, each line's bytes gathered in one buffer and
// handed to `printed` at its newline (the runtime's own terminal takes
// them a byte at a time, each line an array of numbers).
const terminals = new Map(); // tty -> {bytes, length} of the line not yet ended

export function setupterminal() {
  TTY.stream_ops.write = (stream, signed, offset, length) => {
    const buffer = new Uint8Array(signed.buffer, signed.byteOffset, signed.length);
    let line = terminals.get(stream.tty);
    if (!line) terminals.set(stream.tty, (line = { bytes: new Uint8Array(1024), length: 0 }));
    const error = stream.tty.ops !== TTY.default_tty_ops;
    const stop = offset + length;
    for (let at = offset; at < stop; ) {
      const newline = buffer.subarray(at, stop).indexOf(10);
      const ended = newline >= 0;
      const end = ended ? at + newline : stop;
      if (line.length + end - at > line.bytes.length) {
        const grown = new Uint8Array(2 * (line.length + end - at));
        grown.set(line.bytes.subarray(0, line.length));
        line.bytes = grown;
      }
      line.bytes.set(buffer.subarray(at, end), line.length);
      line.length += end - at;
      if (ended) {
        printed(line.bytes.subarray(0, line.length), error);
        line.length = 0;
      }
      at = ended ? end + 1 : end;
    }
    return length;
  };
}

// Hands on the lines the code left without their newline.
function endlines() {
  for (const [tty, line] of terminals) {
    if (line.length > 0) printed(line.bytes.subarray(0, line.length), tty.ops !== TTY.default_tty_ops);
    line.length = 0;
  }
}

// Runs `call` with the standard error collected; returns its result and
// the lines.
export async function collected(call) {
  output.err = [];
  const result = await call();
  endlines();
  return { result, err: output.err };
}

export function lines(list) {
  return list.map((line) => line + '\n').join('');
}
