// The page's zip as the tools users open it with read it: 7-Zip (7z t),
// Info-ZIP (unzip -t), bsdtar, Python's zipfile, and zipcheck.py, which
// holds the local headers against the central directory.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const tools = [
  ['7z', ['t'], /Everything is Ok/],
  ['unzip', ['-tq'], /No errors detected/],
  ['bsdtar', ['-tf'], null],
  ['python3', ['-c', 'import sys, zipfile\nbad = zipfile.ZipFile(sys.argv[1]).testzip()\nsys.exit(bad and 1)'], null],
  ['python3', [join(import.meta.dirname, 'zipcheck.py')], null],
];

// What each tool said of the zip at `path` that is not a clean pass
// (status 0, its words for it, nothing on the standard error): '' when
// every tool reads it without a word.
export function zipfaults(path) {
  let faults = '';
  for (const [command, args, clean] of tools) {
    const run = spawnSync(command, [...args, path], { maxBuffer: 1 << 30 });
    const out = run.stdout.toString();
    const err = run.stderr.toString();
    if (run.status !== 0 || (clean && !clean.test(out)) || err !== '')
      faults += `${command} ${args[0]}: status ${run.status}\n${out.slice(-2000)}${err.slice(-2000)}\n`;
  }
  return faults;
}
