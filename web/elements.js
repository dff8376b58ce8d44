// What every part of the page uses: its elements by id, a status's
// sentence, sizes in words, and a download saved.
//
// Gives: byid, setstatus, save, formatsize, exactsize.

export const byid = (id) => document.getElementById(id);

// Sets a status element's sentence, and its data-status, the exit status
// of the command whose work it reports (none while that is not known).
export function setstatus(element, status, sentence) {
  if (status === null) element.removeAttribute('data-status');
  else element.dataset.status = String(status);
  element.textContent = sentence;
}

export function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60 * 1000);
}

export function formatsize(size) {
  if (size < 1024) return size === 1 ? '1 byte' : `${size} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = size / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export function exactsize(size) {
  return `${size.toLocaleString('en')} ${size === 1 ? 'byte' : 'bytes'}`;
}
