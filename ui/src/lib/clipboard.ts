// Copying text for the user: the system clipboard, and the document's copy command where the
// webview refuses the clipboard.

/** Writes the text to the system clipboard; rejects when the webview refuses. */
export async function writeClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('The clipboard is not available');
  await clipboard.writeText(text);
}

/** Copies through a temporary text area and the document's copy command. */
export function copyByCommand(text: string): void {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    document.execCommand?.('copy');
  } catch {
    // Nothing more the page can do.
  } finally {
    area.remove();
  }
}

/** The clipboard first, the copy command when that is refused. */
export async function copyWithFallback(text: string): Promise<void> {
  try {
    await writeClipboard(text);
  } catch {
    copyByCommand(text);
  }
}
