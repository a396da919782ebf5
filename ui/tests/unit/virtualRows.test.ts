import { describe, expect, it } from 'vitest';
import { centredOffset, rowAt, rowWindow, totalHeight, UNMEASURED_VIEWPORT, WHOLE_LIST_ROWS, type RowLayout } from '../../src/lib/virtualRows';
import { diffColumns, lineColumns } from '../../src/lib/diffColumns';

const rows = (count: number, tall: RowLayout['tall'] = null): RowLayout => ({ count, rowHeight: 20, tall });

describe('rowWindow', () => {
  it.each([
    // name, layout, scrollTop, viewport, overscan, [start, end, before, after]
    ['the top of a long list', rows(100_000), 0, 200, 5, [0, 16, 0, (100_000 - 16) * 20]],
    ['the middle', rows(100_000), 20_000, 200, 5, [995, 1016, 995 * 20, (100_000 - 1016) * 20]],
    ['the very end', rows(100_000), 100_000 * 20 - 200, 200, 5, [99_985, 100_000, 99_985 * 20, 0]],
    ['a short list, drawn whole', rows(WHOLE_LIST_ROWS), 500, 200, 5, [0, WHOLE_LIST_ROWS, 0, 0]],
    ['an empty list', rows(0), 0, 200, 5, [0, 0, 0, 0]],
    ['a scroll offset past the end (a shrunk list)', rows(1000), 50_000, 200, 2, [997, 1000, 997 * 20, 0]],
    ['below an unfolded row taller by 400', rows(1000, { index: 10, extra: 400 }), 1000, 100, 0, [30, 36, 1000, (1000 - 36) * 20]],
    ['inside an unfolded row', rows(1000, { index: 10, extra: 400 }), 300, 100, 0, [10, 11, 200, (1000 - 11) * 20]],
    ['an unfolded row that has left the list', rows(500, { index: 900, extra: 400 }), 9000, 500, 0, [450, 476, 9000, (500 - 476) * 20]],
  ] as const)('%s', (_name, layout, scrollTop, viewport, overscan, expected) => {
    const w = rowWindow(layout, scrollTop, viewport, overscan);
    expect([w.start, w.end, w.before, w.after]).toEqual(expected);
    // Drawn rows and the space around them always add up to the whole list.
    const drawnHeight = w.end > w.start ? totalHeight(layout) - w.before - w.after : 0;
    expect(w.before + drawnHeight + w.after).toBe(totalHeight(layout));
  });

  it('draws enough rows for a tall window before the list has been measured', () => {
    const w = rowWindow(rows(100_000), 0, 0, 0);
    expect(w.end * 20).toBeGreaterThanOrEqual(UNMEASURED_VIEWPORT);
  });

  it('finds the row at each offset around an unfolded one', () => {
    const layout = rows(100, { index: 2, extra: 50 });
    expect([0, 39, 40, 60, 109, 110, 129, 130].map((o) => rowAt(layout, o))).toEqual([0, 1, 2, 2, 2, 3, 3, 4]);
  });

  it('centres a row in the viewport, never above the top', () => {
    expect(centredOffset(rows(1000), 500, 300)).toBe(500 * 20 + 10 - 150);
    expect(centredOffset(rows(1000), 0, 300)).toBe(0);
  });
});

describe('diffColumns', () => {
  it.each([
    ['plain text', 'abc  def', 8],
    ['tabs to the next stop of eight', 'a\tb\t', 16],
    ['a tab at a stop', '12345678\tx', 17],
    ['wide characters take two columns', '日本語', 6],
    ['a pictograph outside the basic plane', 'x😀', 3],
    ['empty', '', 0],
  ])('%s', (_name, content, columns) => {
    expect(lineColumns(content)).toBe(columns);
  });

  it('takes the widest line and the digits of the largest line number', () => {
    const lines = [
      { line_num: 9, content: 'short', change_type: 'normal' },
      { line_num: null, content: 'the longest line\there', change_type: 'removed' },
      { line_num: 12345, content: 'x', change_type: 'added' },
    ];
    expect(diffColumns(lines)).toEqual({ content: 28, numberDigits: 5 });
    expect(diffColumns([{ line_num: null, content: 'gone', change_type: 'removed' }])).toEqual({ content: 4, numberDigits: 0 });
  });
});
