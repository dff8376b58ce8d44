// makepage.mjs's join of the scripts, on parts of its own: what a part
// imports comes before it, its import statements and `export` words are
// gone, and the page keeps its one script and its one style, each allowed
// by its hash; a part that imports what is not given, gives or declares a
// name another part gives, or assigns a name it imports, stops the build
// with one line that names it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const makepage = fileURLToPath(new URL('../makepage.mjs', import.meta.url));

// The parts of a page that joins: the worker's from worker.js, the deflate
// workers' from deflateworker.js, the page's from page.js, a header's
// constant and the libraries' names among what they take.
const good = {
  'page.html': '<style>{{style}}</style><script>{{script}}</script>{{policy}} {{version}}',
  'page.css': 'body { margin: 0; }',
  'page.js': "import { workersource } from 'workerscript';\nimport { zipdeflatesource } from 'deflatescript';\n" +
    "import { shown } from './view.js';\n\nshown(workersource + zipdeflatesource);\n",
  'view.js': "import { directorykind } from '../archive/format.h';\n\n" +
    'export function shown(text) {\n  return text + directorykind;\n}\n',
  'worker.js': "import { count, bump } from './counter.js';\nimport { FS } from 'kolvatraweb';\n\n" +
    'self.onmessage = () => bump(FS, count);\n',
  'counter.js': 'export let count = 0;\n\nexport function bump() {\n  count++;\n}\n',
  'deflateworker.js': "import { fflate } from 'fflate';\n\nexport function deflateport() {\n  return fflate;\n}\n",
};

// Runs makepage on `parts` (good's, with some changed); its status, its
// standard error and the page it made.
function made(t, parts) {
  const directory = mkdtempSync(join(tmpdir(), 'kolvatra-makepage-'));
  t.after(() => rmSync(directory, { recursive: true, force: true }));
  const source = join(directory, 'web');
  mkdirSync(source);
  mkdirSync(join(directory, 'archive'));
  for (const [name, text] of Object.entries(parts)) if (text !== null) writeFileSync(join(source, name), text);
  const header = join(directory, 'archive', 'format.h');
  writeFileSync(header, 'constexpr int filekind = 0;\nconstexpr int directorykind = 1;\n');
  for (const library of ['module.js', 'fflate.js']) writeFileSync(join(directory, library), `// ${library}\n`);
  const output = join(directory, 'page.html');
  const run = spawnSync(process.execPath, [makepage, source, join(directory, 'module.js'), join(directory, 'fflate.js'),
                                           '1.0', output, header], { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr, page: run.status === 0 ? readFileSync(output, 'utf8') : null };
}

test('the parts join: each after what it imports, one script and one style, allowed by their hashes', (t) => {
  const { status, stderr, page } = made(t, good);
  assert.equal(stderr, '');
  assert.equal(status, 0);
  const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
  const styles = [...page.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((match) => match[1]);
  assert.equal(scripts.length, 1);
  assert.equal(styles.length, 1);
  const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
  assert.ok(page.includes(`script-src ${hash(scripts[0])} 'wasm-unsafe-eval'`));
  assert.ok(page.includes(`style-src ${hash(styles[0])}`));
  const [literals, workerliteral, deflateliteral] =
    scripts[0].match(/^const workersource = ("(?:[^"\\]|\\.)*");\nconst zipdeflatesource = ("(?:[^"\\]|\\.)*");\n/);
  const worker = JSON.parse(workerliteral);
  const deflate = JSON.parse(deflateliteral);
  const pagescript = scripts[0].slice(literals.length);
  for (const script of [worker, pagescript]) {
    assert.doesNotMatch(script, /^(import|export)\b/m);
    assert.match(script, /^const directorykind = 1;$/m);
  }
  // The worker's script: the constants, fflate, the parts, then the module.
  // The deflate workers' script, which the page starts too: fflate, then
  // its part, which then takes the port it is handed.
  const at = (text) => worker.indexOf(text);
  assert.ok(at('const filekind') < at('\n// fflate.js'));
  assert.ok(at('\n// fflate.js') < at('let count = 0;') && at('let count = 0;') < at('self.onmessage'));
  assert.ok(at('self.onmessage') < at('// module.js'));
  assert.doesNotMatch(worker, /zipdeflatesource/);
  assert.match(deflate, /^\/\/ fflate\.js\n[\s\S]*^function deflateport\(\) \{[\s\S]*^onmessage = deflateport;$/m);
  assert.doesNotMatch(deflate, /^(import|export)\b/m);
  assert.ok(pagescript.indexOf('function shown') < pagescript.indexOf('shown(workersource + zipdeflatesource)'));
});

// Each fault, in the parts changed from good's, and the line it stops the
// build with.
const faults = [
  ['a name the part imported from does not give', { 'worker.js': good['worker.js'].replace('bump }', 'bump, reset }') },
   'makepage: worker.js: ./counter.js gives no reset\n'],
  ['a constant the header does not hold', { 'view.js': good['view.js'].replace('directorykind }', 'directorykind, linkkind }') },
   'makepage: view.js: ../archive/format.h gives no linkkind\n'],
  ['a name no library gives', { 'worker.js': good['worker.js'].replace('{ FS }', '{ FS, MEMFS }') },
   'makepage: worker.js: kolvatraweb gives no MEMFS\n'],
  ['a part that is not there', { 'counter.js': null }, 'makepage: worker.js: there is no ./counter.js\n'],
  ['a specifier that names nothing', { 'worker.js': good['worker.js'].replace("'kolvatraweb'", "'emscripten'") },
   'makepage: worker.js: nothing is emscripten\n'],
  ['a name two parts give', { 'worker.js': good['worker.js'] + '\nexport function bump() {}\n' },
   'makepage: bump is declared by both worker.js and counter.js\n'],
  ['a name a part gives that a header gives', { 'counter.js': good['counter.js'] + '\nexport const filekind = 0;\n' },
   /^makepage: filekind is given by both .*format\.h and counter\.js\n$/],
  ['a function two parts declare, neither giving it', {
    'worker.js': good['worker.js'] + '\nfunction helper() {}\n', 'counter.js': good['counter.js'] + '\nfunction helper() {}\n',
  }, 'makepage: helper is declared by both worker.js and counter.js\n'],
  ['a name imported and assigned', { 'worker.js': good['worker.js'] + '\nfunction reset() {\n  count = 0;\n}\n' },
   'makepage: worker.js: count, imported, is assigned\n'],
  ['a name imported and counted up', { 'worker.js': good['worker.js'] + '\nfunction up() {\n  count += 1;\n}\n' },
   'makepage: worker.js: count, imported, is assigned\n'],
  ['an import of another form', { 'worker.js': "import counter from './counter.js';\n" + good['worker.js'] },
   "makepage: worker.js: only import { NAME, ... } from '...'; is taken\n"],
  ['an export of a list', { 'counter.js': good['counter.js'] + '\nconst step = 1;\nexport { step };\n' },
   'makepage: counter.js: export only declarations\n'],
];

for (const [fault, changed, line] of faults) {
  test(`the build stops at ${fault}`, (t) => {
    const { status, stderr } = made(t, { ...good, ...changed });
    assert.equal(status, 1);
    if (typeof line === 'string') assert.equal(stderr, line);
    else assert.match(stderr, line);
  });
}
