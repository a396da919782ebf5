import '@testing-library/jest-dom/vitest';
import { afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/svelte';
import { setTransport } from '../../src/lib/ipc';

// jsdom lays nothing out, so it has no scrolling of its own.
Element.prototype.scrollIntoView = vi.fn();
// Nor does it watch sizes: every element keeps the zero size it has.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
};

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});
