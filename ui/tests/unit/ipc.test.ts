import { describe, expect, it } from 'vitest';
import { confirmDialog, invoke, listen, pickFolder, rejectionText, setTransport, type Message } from '../../src/lib/ipc';

function recording(reply: (m: Message) => Promise<unknown>) {
  const sent: Message[] = [];
  setTransport((m) => {
    sent.push(m);
    return reply(m);
  });
  return sent;
}

describe('invoke', () => {
  it('sends the name and leaves undefined keys out, so the core applies its defaults', async () => {
    const sent = recording(async () => '[]');
    await invoke('check_large_files', { paths: ['a'], thresholdBytes: undefined });
    expect(sent).toEqual([{ cmd: 'check_large_files', args: { paths: ['a'] } }]);
    expect(Object.keys(sent[0].args)).toEqual(['paths']);
  });

  it('gives a command without arguments an empty object', async () => {
    const sent = recording(async () => 'null');
    await invoke('get_repo_status');
    expect(sent[0].args).toEqual({});
  });

  it.each([
    ['"dark"', 'dark'],
    ['null', null],
    ['3', 3],
    ['true', true],
    ['{"a":[1,2]}', { a: [1, 2] }],
  ])('parses the JSON text %s of the reply', async (reply, value) => {
    recording(async () => reply);
    await expect(invoke('get_theme')).resolves.toEqual(value);
  });

  it.each([
    [new Error('Failed to open repository: nope'), 'Failed to open repository: nope'],
    ['plain text', 'plain text'],
    [new Error(''), ''],
    [{ message: 'from an object' }, 'from an object'],
  ])('rejects with the text of %o', async (error, text) => {
    recording(async () => {
      throw error;
    });
    await expect(invoke('get_theme')).rejects.toBe(text);
  });

  it('rejects when no shell is there to answer', async () => {
    setTransport(null);
    await expect(invoke('get_theme')).rejects.toBe('The desktop shell is not available');
  });

  it('reaches the shell through the script message handler', async () => {
    const posted: Message[] = [];
    window.webkit = { messageHandlers: { vantrel: { postMessage: async (m: Message) => (posted.push(m), '"light"') } } };
    try {
      setTransport(null);
      await expect(invoke('get_theme')).resolves.toBe('light');
      expect(posted).toEqual([{ cmd: 'get_theme', args: {} }]);
    } finally {
      delete window.webkit;
    }
  });
});

describe('platform calls', () => {
  it('asks the folder picker for one directory with a title', async () => {
    const sent = recording(async () => '"/home/u/repo"');
    await expect(pickFolder('Select a Git Repository')).resolves.toBe('/home/u/repo');
    expect(sent[0]).toEqual({
      cmd: 'plugin:dialog|open',
      args: { options: { directory: true, multiple: false, title: 'Select a Git Repository' } },
    });
  });

  it('asks for a warning confirmation', async () => {
    const sent = recording(async () => 'false');
    await expect(confirmDialog('Sure?', 'Large files detected')).resolves.toBe(false);
    expect(sent[0]).toEqual({
      cmd: 'plugin:dialog|confirm',
      args: { message: 'Sure?', title: 'Large files detected', kind: 'warning' },
    });
  });

  it('routes events to their handler until the subscription ends', async () => {
    const sent = recording(async (m) => (m.cmd === 'plugin:event|listen' ? '41' : 'null'));
    const seen: unknown[] = [];
    const unlisten = await listen('files-changed', (e) => seen.push(e.payload));
    const handler = sent[0].args.handler as number;
    expect(sent[0].args).toEqual({ event: 'files-changed', target: { kind: 'Any' }, handler });

    window.__vantrelEvent!(handler, { event: 'files-changed', id: 41, payload: 'one' });
    window.__vantrelEvent!(handler + 1000, { event: 'files-changed', id: 41, payload: 'stray' });
    await unlisten();
    window.__vantrelEvent!(handler, { event: 'files-changed', id: 41, payload: 'late' });

    expect(seen).toEqual(['one']);
    expect(sent[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'files-changed', eventId: 41 } });
  });
});

describe('rejectionText', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [42, '42'],
  ])('turns %o into text', (value, text) => {
    expect(rejectionText(value)).toBe(text);
  });
});
