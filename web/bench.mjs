// The page's speed, in Debian's chromium: figures printed, nothing judged.
//
//   node web/bench.mjs [ROUNDS]     after cmake --workflow --preset web and
//                                    ctest --preset web (the native build)
//
// - the time from choosing the large workload's archive (6 files of 160 MiB)
//   to its listing shown, beside kolvatra-list's own time for it;
// - "Download all as zip" over the mixed workload (8,000 files, about 300
//   MiB), stored and deflated, beside reading the same File once in the same
//   page (File.arrayBuffer());
// - the peak memory of the page's renderer (where its worker runs) above
//   what it held before each job, and the worker's WebAssembly memory.
// Each figure is the median of ROUNDS rounds (default 5); the archives are
// made by bench/maketree and the native kolvatra-pack.
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = dirname(dirname(fileURLToPath(import.meta.url)));
const build = join(top, 'build', 'web');
process.env.KOLVATRA_PAGE ||= join(build, 'kolvatra.html');
process.env.KOLVATRA_NATIVE ||= join(build, 'native');
process.env.KOLVATRA_MODULES ||= join(build, 'web', 'node_modules');
const { download, memorypeak, open, openarchive, startbrowser } = await import('./tests/support.mjs');

const rounds = Number(process.argv[2] || 5);
const native = process.env.KOLVATRA_NATIVE;

function run(command, args, cwd) {
  const result = spawnSync(command, args, { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: status ${result.status}`);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The workload's tree made by maketree and packed by kolvatra-pack.
function workload(scratch, name) {
  const tree = join(scratch, name);
  run(join(native, 'bench', 'maketree'), [name, '1', '42', tree]);
  const archive = join(scratch, `${name}.qvr`);
  run(join(native, 'kolvatra-pack'), [archive, '.'], tree);
  rmSync(tree, { recursive: true });
  return archive;
}

const measured = (page, from, to) => page.evaluate(([start, end]) => {
  const duration = performance.measure('bench', start, end).duration;
  performance.clearMeasures();
  return duration;
}, [from, to]);

run('cmake', ['--build', native, '--target', 'maketree', 'kolvatra-pack', 'kolvatra-list']);
const scratch = join(build, 'bench');
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch);
const large = workload(scratch, 'large');
const mixed = workload(scratch, 'mixed');

const session = await startbrowser();
const t = { after: () => {} };
const figures = { listed: [], listedkib: [], listnative: [], stored: [], deflated: [], whole: [], storedkib: [],
                  deflatedkib: [], wholekib: [], heap: 0 };
try {
  for (let round = 0; round < rounds; round++) {
    const page = await open(t, session);
    let peak = memorypeak();
    await openarchive(page, large);
    figures.listed.push(await measured(page, 'kolvatra-open', 'kolvatra-listed'));
    figures.listedkib.push(peak());
    const start = performance.now();
    run(join(native, 'kolvatra-list'), [large], scratch);
    figures.listnative.push(performance.now() - start);

    await openarchive(page, mixed);
    for (const deflate of [false, true]) {
      await page.setChecked('#deflate', deflate);
      peak = memorypeak();
      await download(page, () => page.click('text=Download all as zip'));
      figures[deflate ? 'deflated' : 'stored'].push(await measured(page, 'kolvatra-zip', 'kolvatra-zipped'));
      figures[deflate ? 'deflatedkib' : 'storedkib'].push(peak());
    }
    peak = memorypeak();
    figures.whole.push(await page.evaluate(async () => {
      const start = performance.now();
      const bytes = await document.getElementById('archive').files[0].arrayBuffer();
      return bytes.byteLength > 0 ? performance.now() - start : NaN;
    }));
    figures.wholekib.push(peak());
    const [worker] = page.workers();
    figures.heap = Math.max(figures.heap, await worker.evaluate(() => HEAPU8.length));
    await page.context().close();
  }
} finally {
  await session.stop();
  rmSync(scratch, { recursive: true, force: true });
}

const ms = (values) => `${median(values).toFixed(0).padStart(7)} ms`;
const mb = (values) => `${(median(values) / 1024).toFixed(0).padStart(7)} MiB`;
console.log(`kolvatra.html in chromium, median of ${rounds} rounds`);
console.log('                                              time     renderer peak above start');
console.log(`large (960 MiB, 6 entries): to the listing  ${ms(figures.listed)}  ${mb(figures.listedkib)}`);
console.log(`large: native kolvatra-list                 ${ms(figures.listnative)}`);
console.log(`mixed (300 MiB, 8,000 files): zip, stored   ${ms(figures.stored)}  ${mb(figures.storedkib)}`);
console.log(`mixed: zip, deflated                        ${ms(figures.deflated)}  ${mb(figures.deflatedkib)}`);
console.log(`mixed: File.arrayBuffer() in the page       ${ms(figures.whole)}  ${mb(figures.wholekib)}`);
console.log(`stored zip / arrayBuffer: ${(median(figures.stored) / median(figures.whole)).toFixed(2)}x`);
console.log(`the worker's WebAssembly memory at most: ${(figures.heap / 1048576).toFixed(0)} MiB`);
