// The names the page's zip and its folder extraction take, beyond what
// kolvatra makes: a name is kept as it is unless a system where the zip is
// opened would read it otherwise. Windows takes a backslash as a separator
// and a drive letter or a device name as another place, so a name that,
// split at both / and \, climbs with "..", starts at a separator or a
// drive (X:), or holds a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// in any letter case, with or without an extension) is passed over; so is
// a name with a component longer than 255 bytes of UTF-8 once decoded,
// which no file system takes (longestcomponent, from archive/format.h).
// Each rule gives the sentence the page shows.
//
// Gives: zipreasons, zipnamerule.
import { longestcomponent } from '../archive/format.h';

const devicename = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
const componentbytes = new TextEncoder();

export const zipreasons = {
  leaves: 'where Windows opens it, this name leaves the folder',
  device: 'where Windows opens it, this name holds a device name',
  toolong: 'a name component is longer than 255 bytes once decoded',
  samename: 'another name reads the same once decoded',
  otherkind: 'an entry of the other kind reads the same once decoded',
  under: 'the directory it goes in is left out',
};

// The reason a decoded name (components joined with /) is passed over, or
// null when it is kept.
export function zipnamerule(name) {
  if (/^[\\/]/.test(name) || /^[A-Za-z]:/.test(name)) return zipreasons.leaves;
  const components = name.split(/[\\/]/);
  if (components.includes('..')) return zipreasons.leaves;
  if (components.some((component) => devicename.test(component.split('.')[0]))) return zipreasons.device;
  for (const component of name.split('/')) {
    if (component.length > longestcomponent / 3 && componentbytes.encode(component).length > longestcomponent)
      return zipreasons.toolong;
  }
  return null;
}
