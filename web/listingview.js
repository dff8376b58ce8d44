// The listing view: the listing's pieces as the worker posts them, and
// the sentence of its status.
//
// Takes: the page's elements.
// Gives: listedsentences, showlisting.
import { byid } from './elements.js';

export const listedsentences = [
  'Listed: nothing to report.',
  'Listed, with something to report: see the messages.',
  'The listing ended early: see the messages.',
];

// A piece of the listing, as the worker posts it, appended as an element
// of its own, which the browser lays out only once it is scrolled near
// (page.css); until then it takes the height of its `lines`. Nothing here
// asks for the layout, which would lay out the whole listing at once.
export function showlisting(text, lines) {
  const piece = document.createElement('div');
  piece.textContent = text;
  piece.style.setProperty('--lines', String(lines));
  byid('listing').append(piece);
}
