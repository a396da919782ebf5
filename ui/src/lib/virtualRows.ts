// Long lists draw only the rows around what is visible. The list keeps its full height: the
// rows above and below the drawn window are stood in for by empty space of their height.

/** Rows of one height, but for at most one taller row (an unfolded entry). */
export interface RowLayout {
  count: number;
  rowHeight: number;
  /** The taller row's index and the height it adds, when there is one. */
  tall?: { index: number; extra: number } | null;
}

/** Rows [start, end) are drawn, with `before` pixels of space above and `after` below. */
export interface RowWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

/** Rows drawn beyond each edge of the visible area, so that a quick scroll finds them ready. */
export const OVERSCAN_ROWS = 8;
/** The viewport assumed before the list has been laid out: enough for a tall window. */
export const UNMEASURED_VIEWPORT = 1600;
/** Lists up to this long are drawn whole: they cost little, and nothing has to be measured. */
export const WHOLE_LIST_ROWS = 100;

function extraOf(layout: RowLayout): number {
  return layout.tall && layout.tall.index < layout.count ? Math.max(0, layout.tall.extra) : 0;
}

/** The offset of row `index`'s top edge from the top of the first row. */
export function rowTop(layout: RowLayout, index: number): number {
  const tall = layout.tall;
  const extra = tall && index > tall.index ? extraOf(layout) : 0;
  return index * layout.rowHeight + extra;
}

/** The full height of all rows. */
export function totalHeight(layout: RowLayout): number {
  return rowTop(layout, layout.count);
}

/** The index of the row that covers `offset` (clamped to the rows there are). */
export function rowAt(layout: RowLayout, offset: number): number {
  const { count, rowHeight, tall } = layout;
  if (count === 0 || rowHeight <= 0) return 0;
  const at = Math.max(0, offset);
  let index = Math.floor(at / rowHeight);
  if (tall && index > tall.index) {
    const tallEnd = rowTop(layout, tall.index + 1);
    index = at < tallEnd ? tall.index : tall.index + 1 + Math.floor((at - tallEnd) / rowHeight);
  }
  return Math.min(count - 1, index);
}

/** The rows to draw for a viewport of `viewportHeight` scrolled to `scrollTop`. */
export function rowWindow(
  layout: RowLayout,
  scrollTop: number,
  viewportHeight: number,
  overscan = OVERSCAN_ROWS,
): RowWindow {
  const { count } = layout;
  if (count <= WHOLE_LIST_ROWS) return { start: 0, end: count, before: 0, after: 0 };
  const viewport = viewportHeight > 0 ? viewportHeight : UNMEASURED_VIEWPORT;
  const start = Math.max(0, rowAt(layout, scrollTop) - overscan);
  const end = Math.min(count, rowAt(layout, scrollTop + viewport) + 1 + overscan);
  const before = rowTop(layout, start);
  return { start, end, before, after: totalHeight(layout) - rowTop(layout, end) };
}

/** The scroll offset that puts row `index`'s middle in the middle of the viewport. */
export function centredOffset(layout: RowLayout, index: number, viewportHeight: number): number {
  const rowMiddle = rowTop(layout, index) + layout.rowHeight / 2;
  return Math.max(0, Math.round(rowMiddle - viewportHeight / 2));
}
