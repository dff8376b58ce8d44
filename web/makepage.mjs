// Makes kolvatra.html from the page's parts: the page's script and styles
// inline, and the worker's script (the constants of the C++ headers, the
// worker's own scripts, fflate, the compiled module with its WebAssembly,
// and the script of the zip's deflate workers: fflate and
// deflateworker.js) as a string in the page's script.
// The Content-Security-Policy allows exactly these two inline blocks, by
// their hashes, and nothing from anywhere else.
//
//   node makepage.mjs SOURCEDIR MODULE.js FFLATE.js VERSION OUTPUT.html HEADER...
//
// Each `constexpr TYPE NAME = NUMBER;` and each enumerator `NAME = NUMBER,`
// of the HEADERs (the kinds of the format, the statuses, the walk's
// decisions) becomes `const NAME = NUMBER;` in the worker and in the page,
// so that the scripts and the C++ cannot give one thing two numbers.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { Script } from 'node:vm';

const [source, module, fflate, version, output, ...headers] = process.argv.slice(2);
const read = (path) => readFileSync(path, 'utf8');

function constants(path) {
  const found = [];
  const pattern = /^\s*(?:constexpr\s+[\w:]+\s+)?([a-z][a-z0-9]*)\s*=\s*(-?[0-9]+)\s*[;,]/gm;
  for (const [, name, value] of read(path).matchAll(pattern)) found.push(`const ${name} = ${value};`);
  if (found.length === 0) throw new Error(`makepage: no constants in ${path}`);
  return `// From ${path.split('/').slice(-2).join('/')}.\n${found.join('\n')}\n`;
}

const deflateparts = [read(fflate), read(`${source}/deflateworker.js`)];
const deflatesource = [...deflateparts, "onmessage = deflatemessage;\npostMessage('started');"].join('\n');
new Script(deflatesource, { filename: 'deflate worker' });
const workerparts = ['names.js', 'zipnames.js', 'forwardreader.js', 'entrybytes.js', 'zipwriter.js', 'zipmaker.js']
  .map((name) => read(`${source}/${name}`)).concat(deflateparts, ['zipdeflate.js', 'folderwriter.js', 'worker.js']
    .map((name) => read(`${source}/${name}`)));
const headerconstants = headers.map(constants);
const workersource = [...headerconstants, `const zipdeflatesource = ${JSON.stringify(deflatesource)};`, ...workerparts,
                      read(module)].join('\n');
// A constant declared twice (a header's and a script's) stops the worker
// at its start: found here, at the build.
new Script(workersource, { filename: 'worker' });
// As a string literal that cannot end the script element: every '<' is
// written as an escape.
const script = `const workersource = ${JSON.stringify(workersource).replace(/</g, '\\u003c')};\n` +
  headerconstants.join('\n') + read(`${source}/page.js`);
new Script(script, { filename: 'page' });
const style = read(`${source}/page.css`);
for (const [text, end] of [[script, '</script'], [style, '</style']]) {
  if (text.toLowerCase().includes(end) || text.includes('<!--')) {
    console.error(`makepage: the inline ${end.slice(2)} holds ${end} or <!--`);
    process.exit(1);
  }
}

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
// The worker, made from a blob: URL, is under the same policy: it may
// compile WebAssembly and make no request either.
const policy = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  'worker-src blob:',
  "connect-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const parts = { policy, style, script, version };
const page = read(`${source}/page.html`).replace(/\{\{(\w+)\}\}/g, (placeholder, name) => {
  if (!(name in parts)) throw new Error(`makepage: no part ${placeholder}`);
  return parts[name];
});
writeFileSync(output, page);
