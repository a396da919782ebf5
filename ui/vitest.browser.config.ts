import { defineConfig } from 'vitest/config';

// The built page in a real browser: layout, themes and scrolling that jsdom cannot show.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
});
