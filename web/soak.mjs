// The soak: "Download all as zip" over the mixed workload (8,000 files,
// about 300 MiB), stored, RUNS times in Debian's chromium while LOADERS
// other processes load the machine (each spins and allocates); each run in a
// fresh page, the archive opened, then zipped. Prints each run's outcome
// and time, then how many runs ended with a whole zip. Not a test: figures
// printed, nothing judged.
//
//   node web/soak.mjs [RUNS] [LOADERS]     after cmake --workflow --preset web
//                                          and ctest --preset web (the native
//                                          build); RUNS 50, LOADERS the CPUs
//
// A run ends with a whole zip (its entries counted by Python's zipfile, the
// same in every run), with the page's own failure sentence, or not at all
// within `runlimit` (a stall: counted, and the run's page closed).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = dirname(dirname(fileURLToPath(import.meta.url)));
const build = join(top, 'build', 'web');
process.env.KOLVATRA_PAGE ||= join(build, 'kolvatra.html');
process.env.KOLVATRA_NATIVE ||= join(build, 'native');
process.env.KOLVATRA_MODULES ||= join(build, 'web', 'node_modules');
const { listzip, open, loadarchive, startbrowser } = await import('./tests/support.mjs');

const runs = Number(process.argv[2] || 50);
const loaders = Number(process.argv[3] || availableParallelism());
const native = process.env.KOLVATRA_NATIVE;
const runlimit = 10 * 60 * 1000;

function run(command, args, cwd) {
  const result = spawnSync(command, args, { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: status ${result.status}`);
}

run('cmake', ['--build', native, '--target', 'maketree', 'kolvatra-pack']);
const scratch = join(build, 'soak');
rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch);
const tree = join(scratch, 'mixed');
run(join(native, 'bench', 'maketree'), ['mixed', '1', '42', tree]);
const mixed = join(scratch, 'mixed.qvr');
run(join(native, 'kolvatra-pack'), [mixed, '.'], tree);
rmSync(tree, { recursive: true });

// The load: processes that spin and allocate, as a busy machine's other
// programs do, until the soak ends them.
const load = 'let kept = []; for (;;) { kept.push(Buffer.alloc(1 << 20, 1)); if (kept.length > 64) kept = []; }';
const loading = [];
for (let i = 0; i < loaders; i++) loading.push(spawn(process.execPath, ['-e', load], { stdio: 'ignore' }));

const session = await startbrowser();
const t = { after: () => {} };
const outcomes = [];
let entries = null;
try {
  for (let round = 1; round <= runs; round++) {
    const page = await open(t, session);
    const started = performance.now();
    let outcome;
    try {
      await loadarchive(page, mixed);
      const zipping = performance.now();
      const ended = await Promise.race([
        page.waitForEvent('download', { timeout: runlimit }).then(async (saved) => ({ path: await saved.path() })),
        page.waitForFunction(() => /went wrong|no answer/.test(document.getElementById('zipstatus').textContent),
                             null, { timeout: runlimit })
          .then(async () => ({ failed: await page.textContent('#zipstatus') })),
        page.click('text=Download all as zip').then(() => new Promise(() => {})),
      ]);
      const seconds = (performance.now() - zipping) / 1000;
      if (ended.failed) {
        outcome = { ended: false, seconds, said: ended.failed };
      } else {
        const count = listzip(ended.path).length;
        rmSync(ended.path);
        entries ??= count;
        outcome = count === entries ? { ended: true, seconds } : { ended: false, seconds, said: `${count} entries` };
      }
    } catch (error) {
      outcome = { ended: false, seconds: (performance.now() - started) / 1000, said: `no end: ${error.message}` };
    }
    outcomes.push(outcome);
    console.log(`run ${String(round).padStart(2)}: ${outcome.ended ? 'zip whole' : 'NOT ENDED'} ` +
                `${outcome.seconds.toFixed(2).padStart(7)} s${outcome.said ? `  ${outcome.said.split('\n')[0]}` : ''}`);
    await page.context().close();
  }
} finally {
  for (const child of loading) child.kill();
  await session.stop();
  rmSync(scratch, { recursive: true, force: true });
}

const times = outcomes.filter((outcome) => outcome.ended).map((outcome) => outcome.seconds).sort((a, b) => a - b);
const at = (share) => times[Math.min(times.length - 1, Math.floor(times.length * share))].toFixed(2);
console.log(`${times.length} of ${runs} runs ended with a whole zip (${entries} entries), ` +
            `${loaders} loading processes`);
if (times.length > 0)
  console.log(`zip times: fastest ${at(0)} s, median ${at(0.5)} s, slowest ${times.at(-1).toFixed(2)} s`);
