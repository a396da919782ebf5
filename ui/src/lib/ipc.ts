// The page's one road to the core: commands, dialogs and the "files-changed" event, all over
// the shell's script message handler. Tests swap the transport with setTransport().
import type { ArgsParameter, CommandName, CommandResult } from './commands';

export interface Message {
  cmd: string;
  args: Record<string, unknown>;
}

export type Transport = (message: Message) => Promise<unknown>;

interface VantrelEvent {
  event: string;
  id: number;
  payload: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vantrel?: { postMessage(message: Message): Promise<unknown> } } };
    __vantrelEvent?: (handler: number, event: VantrelEvent) => void;
  }
}

function shellTransport(message: Message): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.vantrel;
  if (!handler) return Promise.reject(new Error('The desktop shell is not available'));
  return handler.postMessage(message);
}

let transport: Transport = shellTransport;

export function setTransport(next: Transport | null): void {
  transport = next ?? shellTransport;
}

/** The text of a rejection: an Error's message, a string itself, anything else as text. */
export function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message ?? '');
  return error == null ? '' : String(error);
}

/** The rejection's text, or the flow's fallback when that text is empty. */
export function failureText(error: unknown, fallback: string): string {
  const text = rejectionText(error);
  return text === '' ? fallback : text;
}

// A JSON round trip leaves out undefined keys (so the core applies its defaults) and turns
// reactive proxies into plain data that the message handler can clone.
function plainArgs(args: object): Record<string, unknown> {
  return JSON.parse(JSON.stringify(args));
}

/**
 * Calls a command; resolves with its JSON value, rejects with its error text (a string). The
 * name picks the argument keys and the result type from the command map.
 */
export async function invoke<C extends CommandName>(cmd: C, ...[args]: ArgsParameter<C>): Promise<CommandResult<C>> {
  let reply: unknown;
  try {
    reply = await transport({ cmd, args: plainArgs(args ?? {}) });
  } catch (error) {
    throw rejectionText(error);
  }
  return parseReply(cmd, reply) as CommandResult<C>;
}

// The shell answers with JSON text; nothing at all stands for null.
function parseReply(cmd: string, reply: unknown): unknown {
  if (reply === undefined) return null;
  if (typeof reply !== 'string') return reply;
  try {
    return JSON.parse(reply);
  } catch {
    throw `Malformed reply to ${cmd}`;
  }
}

/** The folder picker: the chosen folder, or null when the user cancels. */
export function pickFolder(title: string): Promise<string | null> {
  return invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
}

/** The warning confirmation: true for OK. */
export async function confirmDialog(message: string, title: string): Promise<boolean> {
  return (await invoke('plugin:dialog|confirm', { message, title, kind: 'warning' })) === true;
}

export type EventCallback = (event: VantrelEvent) => void;
export type Unlisten = () => Promise<void>;

const callbacks = new Map<number, EventCallback>();
let nextHandler = 1;

function installEventHub(): void {
  if (typeof window === 'undefined') return;
  window.__vantrelEvent = (handler, event) => {
    callbacks.get(handler)?.(event);
  };
}
installEventHub();

/** Subscribes to a core event from any target; resolves with the function that ends it. */
export async function listen(event: string, callback: EventCallback): Promise<Unlisten> {
  installEventHub();
  const handler = nextHandler++;
  callbacks.set(handler, callback);
  let eventId: number;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
  } catch (error) {
    callbacks.delete(handler);
    throw error;
  }
  return async () => {
    callbacks.delete(handler);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}
