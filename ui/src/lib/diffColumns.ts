// The widths a diff's table needs for all of its rows, so that the table keeps one width
// while only the rows around the viewport are drawn.
import type { DiffLine } from './types';

const TAB_COLUMNS = 8;
// Characters that monospace faces draw two columns wide: the East Asian wide and full-width
// blocks, and the pictographs of the supplementary planes.
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]|[\ud800-\udbff][\udc00-\udfff]/;
const MAYBE_WIDE = /[\u1100-\uffff]/;

/** The columns a line takes in a monospace face, tabs expanded to the next stop. */
export function lineColumns(content: string): number {
  if (!MAYBE_WIDE.test(content)) {
    // Tabs only: each run of text between them, then on to the next stop.
    let columns = 0;
    let from = 0;
    for (let tab = content.indexOf('\t'); tab !== -1; tab = content.indexOf('\t', from)) {
      columns += tab - from;
      columns += TAB_COLUMNS - (columns % TAB_COLUMNS);
      from = tab + 1;
    }
    return columns + content.length - from;
  }
  let columns = 0;
  for (const char of content) {
    if (char === '\t') columns += TAB_COLUMNS - (columns % TAB_COLUMNS);
    else columns += WIDE.test(char) ? 2 : 1;
  }
  return columns;
}

/** The widest content in columns, and the digits of the longest line number. */
export function diffColumns(lines: DiffLine[]): { content: number; numberDigits: number } {
  let content = 0;
  let largest = 0;
  for (const line of lines) {
    const columns = lineColumns(line.content);
    if (columns > content) content = columns;
    if (line.line_num !== null && line.line_num > largest) largest = line.line_num;
  }
  return { content, numberDigits: largest > 0 ? String(largest).length : 0 };
}
