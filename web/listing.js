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

// `bytes` at the end of `gathered` ({bytes, length}), its buffer grown
// where they do not fit.
function gather(gathered, bytes) {
  if (gathered.length + bytes.length > gathered.bytes.length) {
    const grown = new Uint8Array(2 * (gathered.length + bytes.length));
    grown.set(gathered.bytes.subarray(0, gathered.length));
    gathered.bytes = grown;
  }
  gathered.bytes.set(bytes, gathered.length);
  gathered.length += bytes.length;
}

const lineend = new Uint8Array([10]);

// A line the code wrote, its bytes without the newline, by where it went.
// Its names are in the page's form already (webopen, webtree.cpp): the
// line is its UTF-8 text.
function printed(bytes, error) {
  if (error) {
    output.err.push(linedecoder.decode(bytes));
    return;
  }
  gather(listing, bytes);
  gather(listing, lineend);
  if (++listing.lines === listingpiece) postlisting();
}

// The code's standard output and error, terminals as the commands' are on
// the user's screen, are taken a write at a time, each line's bytes
// gathered in one buffer and handed to `printed` at its newline (the runtime's own terminal takes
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
      gather(line, buffer.subarray(at, end));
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
