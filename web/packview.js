// Making an archive: what the user chose to pack, and the job's start.
//
// Takes: the page's elements, the jobs (pagejobs.js).
// Gives: chosen, packedsentences, choose, droppeditems, startpack.
import { byid, setstatus, formatsize } from './elements.js';
import { run, running } from './pagejobs.js';

// What was chosen to be packed: {items, name}.
export let chosen = null;

export const packedsentences = [
  'The archive is made.',
  'The archive is made, with something passed over: see the messages.',
  'No archive was made: see the messages.',
];

export function choose(items, name) {
  chosen = items.length > 0 ? { items, name } : null;
  const files = items.filter((item) => item.file);
  let bytes = 0;
  for (const item of files) bytes += item.file.size;
  byid('packchoice').textContent = chosen
    ? `Chosen: ${files.length} ${files.length === 1 ? 'file' : 'files'}, ${formatsize(bytes)}, for ${name}.qvr.`
    : '';
  byid('packmessages').hidden = true;
  setstatus(byid('packstatus'), null, '');
  byid('pack').disabled = chosen === null || running !== null;
}

// The files and directories dropped, each with its path below the drop.
export async function droppeditems(entries) {
  const items = [];
  const walk = async (entry) => {
    const path = entry.fullPath.replace(/^\/+/, '');
    if (entry.isFile) {
      items.push({ path, file: await new Promise((resolve, reject) => entry.file(resolve, reject)) });
      return;
    }
    items.push({ path });
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child);
    }
  };
  for (const entry of entries) await walk(entry);
  return items;
}

export function startpack() {
  byid('packmessages').hidden = true;
  setstatus(byid('packstatus'), null, '');
  run('pack', { type: 'pack', items: chosen.items, latin1: byid('latin1').checked, archivename: chosen.name + '.qvr' });
}
