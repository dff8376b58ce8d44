// Makes kolvatra.html from the page's parts: the page's script and styles
// inline, the worker's script (the constants of the C++ headers, the
// worker's own scripts, fflate, the compiled module with its WebAssembly)
// and the script of the zip's deflate workers (fflate and
// deflateworker.js) as strings in the page's script, which starts both.
// The Content-Security-Policy allows exactly these two inline blocks, by
// their hashes, and nothing from anywhere else.
//
//   node makepage.mjs SOURCEDIR MODULE.js FFLATE.js VERSION OUTPUT.html HEADER...
//
// Each `constexpr TYPE NAME = NUMBER;` and each enumerator `NAME = NUMBER,`
// of the HEADERs (the kinds of the format, the statuses, the walk's
// decisions) becomes `const NAME = NUMBER;` in the worker and in the page,
// so that the scripts and the C++ cannot give one thing two numbers.
//
// The scripts are ES modules, one a job, joined here into the one script of
// the worker (from worker.js, the jobs' dispatcher) and the one of the page
// (from page.js): each file after the files it imports from, with its
// import statements taken out and `export` taken off its declarations, so
// that all of them share one scope, as the browser tests, which reach into
// it, need. A file's head says what it takes: `import { NAME, ... } from
// SPECIFIER;`, the specifier './FILE.js' for another part, '../DIR/FILE.h'
// for a header's constants, or a library's name (`libraries`); a name it
// gives is declared `export` at its top level. The join stops the build
// where a file imports a name that is not given there, where two files
// give or declare one name, or where a file assigns a name it imports
// (another file's state changes through a function of that file).
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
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

const headerconstants = headers.map(constants);

// What a script that is not a module gives the scripts: the library the
// deflate workers run, the compiled module, and the scripts of the deflate
// workers and of the worker, which the page starts. The compiled module
// takes `Module` (bindings.js) in return.
const libraries = {
  fflate: ['fflate'],
  kolvatraweb: ['FS', 'TTY', 'HEAPU8', 'UTF8ToString', 'Asyncify'],
  deflatescript: ['zipdeflatesource'],
  workerscript: ['workersource'],
};

const fail = (message) => {
  console.error(`makepage: ${message}`);
  process.exit(1);
};
const importpattern = /^import\s*\{([^}]*)\}\s*from\s*'([^']+)';\n/gm;
const declaration = /^(export\s+)?(?:async\s+)?(?:function\s*\*?\s*|(?:class|const|let|var)\s+)([A-Za-z_$][\w$]*)/gm;

// The script of the parts from `entry` on, each after those it imports.
function join(entry) {
  const parts = new Map(); // file -> {text, imports: [{names, from}]}
  const order = [];
  const given = new Map(); // name -> who gives it, a file, a header or a library
  const declared = new Map(); // name -> the file that declares it at its top level
  const give = (name, by) => {
    if (given.has(name)) fail(`${name} is given by both ${given.get(name)} and ${by}`);
    given.set(name, by);
  };
  for (const [index, path] of headers.entries())
    for (const [, name] of headerconstants[index].matchAll(/^const (\w+) =/gm)) give(name, path);
  const visit = (file) => {
    if (parts.has(file)) return;
    const text = read(`${source}/${file}`);
    if (/^import\b/m.test(text.replace(importpattern, ''))) fail(`${file}: only import { NAME, ... } from '...'; is taken`);
    if (/^export\s*[{*d]/m.test(text)) fail(`${file}: export only declarations`);
    const part = { text, imports: [] };
    parts.set(file, part);
    for (const [, list, from] of text.matchAll(importpattern)) {
      const names = list.split(',').map((name) => name.trim()).filter(Boolean);
      part.imports.push({ names, from });
    }
    for (const [, exported, name] of text.matchAll(declaration)) {
      if (declared.has(name)) fail(`${name} is declared by both ${declared.get(name)} and ${file}`);
      declared.set(name, file);
      if (exported) give(name, file);
    }
    for (const { from } of part.imports.filter((taken) => taken.from.startsWith('./'))) {
      if (!existsSync(`${source}/${from.slice(2)}`)) fail(`${file}: there is no ${from}`);
      visit(from.slice(2));
    }
    order.push(file);
  };
  visit(entry);
  for (const [library, names] of Object.entries(libraries)) for (const name of names) give(name, library);
  for (const [file, part] of parts) {
    for (const { names, from } of part.imports) {
      const giver = from.startsWith('./') ? from.slice(2)
        : from.startsWith('../') ? headers.find((header) => resolve(header) === resolve(source, from))
        : from in libraries ? from : undefined;
      if (!giver) fail(`${file}: nothing is ${from}`);
      for (const name of names) {
        if (given.get(name) !== giver) fail(`${file}: ${from} gives no ${name}`);
        if (declared.get(name) === file) fail(`${file}: ${name} is imported and declared`);
        const assigned = new RegExp(`(?<![\\w$.]|(?:const|let|var)\\s+)${name.replace('$', '\\$')}\\s*(?:[-+*/%&|^]|\\*\\*|<<|>>>?|&&|\\|\\||\\?\\?)?=(?![=>])|(?:\\+\\+|--)${name}\\b|\\b${name}(?:\\+\\+|--)`);
        if (assigned.test(part.text.replace(importpattern, ''))) fail(`${file}: ${name}, imported, is assigned`);
      }
    }
  }
  return order.map((file) => parts.get(file).text.replace(importpattern, '').replace(/^export\s+/gm, '')).join('\n');
}

// A deflate worker: fflate, then the deflate of the pieces, which also runs
// in the zip's worker where it has none.
const deflatesource = [read(fflate), join('deflateworker.js'), 'onmessage = deflateport;'].join('\n');
new Script(deflatesource, { filename: 'deflate worker' });
const workersource = [...headerconstants, read(fflate), join('worker.js'), read(module)].join('\n');
// A constant declared twice (a header's and a script's) stops the worker
// at its start: found here, at the build.
new Script(workersource, { filename: 'worker' });
// As a string literal that cannot end the script element: every '<' is
// written as an escape.
const literal = (text) => JSON.stringify(text).replace(/</g, '\\u003c');
const script = `const workersource = ${literal(workersource)};\nconst zipdeflatesource = ${literal(deflatesource)};\n` +
  headerconstants.join('\n') + join('page.js');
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
