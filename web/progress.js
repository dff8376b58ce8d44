// Progress of the job running, as the worker posts it to the page
// ('progress' {job, done, total}).
//
// Gives: progress, startprogress, advance, advanceby, setprogress.

// Progress of the job running, posted at most every tenth of a second.
export let progress = { job: '', done: 0, total: 0, posted: 0 };

export function startprogress(job, total) {
  progress = { job, done: 0, total, posted: 0 };
  postMessage({ type: 'progress', job, done: 0, total });
}

export function advance(done) {
  progress.done = done;
  const now = performance.now();
  if (now - progress.posted >= 100) {
    progress.posted = now;
    postMessage({ type: 'progress', job: progress.job, done, total: progress.total });
  }
}

export const advanceby = (bytes) => advance(progress.done + bytes);

// Puts `kept` in the place of the job's progress (readsasopened keeps the
// job's own while the archive is walked again).
export function setprogress(kept) {
  progress = kept;
}
