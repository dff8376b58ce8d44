// The README's picture of the page: the sample archive open, its tree
// unfolded, in Debian's chromium.
//
//   node web/screenshot.mjs [OUTPUT.png]    (default web/kolvatra.png), after
//                                           cmake --workflow --preset web and
//                                           ctest --preset web (the native build)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = dirname(dirname(fileURLToPath(import.meta.url)));
const build = join(top, 'build', 'web');
process.env.KOLVATRA_PAGE ||= join(build, 'kolvatra.html');
process.env.KOLVATRA_NATIVE ||= join(build, 'native');
process.env.KOLVATRA_MODULES ||= join(build, 'web', 'node_modules');
const { open, loadarchive, runnative, startbrowser } = await import('./tests/support.mjs');

const output = process.argv[2] || join(top, 'web', 'kolvatra.png');
const scratch = mkdtempSync(join(tmpdir(), 'kolvatra-shot-'));
const session = await startbrowser();
try {
  // The sample archive as the sample build makes it.
  const sample = join(scratch, 'sample.qvr');
  const packed = runnative('kolvatra-pack', ['-w', '1', '-l', '4', sample, 'docs', 'hello.txt'],
                           join(top, 'samples', 'tree'));
  if (packed.status !== 0) throw new Error(packed.err);
  const page = await open({ after: () => {} }, session, { viewport: { width: 960, height: 1400 },
                                                         colorScheme: 'light' });
  await loadarchive(page, sample);
  for (let summary; (summary = await page.$('#tree details:not([open]) > summary')); ) await summary.click();
  // The page's heading and the section with the archive open.
  const section = await page.locator('#opensection').boundingBox();
  await page.screenshot({ path: output,
                          clip: { x: 0, y: 0, width: 960, height: section.y + section.height + 16 } });
  console.log(output);
} finally {
  await session.stop();
  rmSync(scratch, { recursive: true, force: true });
}
