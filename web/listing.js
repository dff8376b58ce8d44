// The listing: what the code writes, line by line, to the page
// (kolvatra-list's listing, on its standard output) or to the messages
// (its standard error).
//
// Gives: output, startlisting, postlisting, setupterminal, collected,
// lines.
import { TTY } from 'kolvatraweb';

// Where the standard error of the code goes, line by line. Its standard
// output is kolvatra-list's listing (webopen alone writes there): the
// listing's lines go to the page as they come, `listingpiece`
// lines a message ('listing' {text, lines}), so that neither thread ever
// holds the whole listing but as the page shows it. The lines of the piece
// not yet posted are kept as their bytes, each with its newline, in one
// buffer that every piece reuses, and the piece is decoded once, as it is
// posted: a million lines make a thousand strings, not three million.
export const output = { err: [] };
const listingpiece = 1000;
const listing = { bytes: new Uint8Array(64 * 1024), length: 0, lines: 0 };
// The line of the standard error not yet ended.
const errorline = { bytes: new Uint8Array(1024), length: 0 };

const linedecoder = new TextDecoder();

export function postlisting() {
  if (listing.lines > 0) {
    postMessage({ type: 'listing', text: linedecoder.decode(listing.bytes.subarray(0, listing.length)),
                  lines: listing.lines });
  }
  listing.length = 0;
  listing.lines = 0;
}

// Starts a listing: no line of an earlier one comes with it.
export function startlisting() {
  listing.length = 0;
  listing.lines = 0;
}

// The bytes of `source` from `from` to `to` at the end of `gathered`
// ({bytes, length}), its buffer grown where they do not fit; copied one by
// one, as a line's few bytes are copied faster than a view of them is
// made.
function gather(gathered, source, from, to) {
  if (gathered.length + to - from > gathered.bytes.length) {
    const grown = new Uint8Array(2 * (gathered.length + to - from));
    grown.set(gathered.bytes.subarray(0, gathered.length));
    gathered.bytes = grown;
  }
  const { bytes } = gathered;
  let at = gathered.length;
  for (let i = from; i < to; i++) bytes[at++] = source[i];
  gathered.length = at;
}

// Ends the listing's line: a piece is posted once it holds `listingpiece`
// lines.
function endlistingline() {
  if (++listing.lines === listingpiece) postlisting();
}

// Ends the standard error's line: the messages take it as text. Its names
// are in the page's form already (webopen, webtree.cpp): the line is its
// UTF-8 text.
function enderrorline() {
  output.err.push(linedecoder.decode(errorline.bytes.subarray(0, errorline.length)));
  errorline.length = 0;
}

// The code's standard output and error, terminals as the commands' are on
// the user's screen, are taken a write at a time (the runtime's own
// terminal takes them a byte at a time, each line an array of numbers):
// the listing's bytes, newlines and all, straight into the piece not yet
// posted, the messages' into their line.
export function setupterminal() {
  TTY.stream_ops.write = (stream, signed, offset, length) => {
    const source = new Uint8Array(signed.buffer, signed.byteOffset, signed.length);
    const error = stream.tty.ops !== TTY.default_tty_ops;
    const stop = offset + length;
    for (let at = offset; at < stop; ) {
      let end = at;
      while (end < stop && source[end] !== 10) end++;
      const ended = end < stop;
      if (error) {
        gather(errorline, source, at, end);
        if (ended) enderrorline();
      } else {
        gather(listing, source, at, ended ? end + 1 : end);
        if (ended) endlistingline();
      }
      at = ended ? end + 1 : end;
    }
    return length;
  };
}

const lineend = new Uint8Array([10]);

// Ends the lines the code left without their newline.
function endlines() {
  if (listing.length > 0 && listing.bytes[listing.length - 1] !== 10) {
    gather(listing, lineend, 0, 1);
    endlistingline();
  }
  if (errorline.length > 0) enderrorline();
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
