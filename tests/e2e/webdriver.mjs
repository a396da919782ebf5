// A small W3C WebDriver client over fetch, enough to drive one WebKitGTK window.
export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${body?.value?.error ?? ""} ${body?.value?.message ?? JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const body = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, body.value.sessionId);
  }

  command(method, path, payload) {
    return request(this.base, method, `/session/${this.id}${path}`, payload).then((b) => b.value);
  }

  // Runs `script` (a function body) in the page; a returned Promise is awaited.
  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  url() { return this.command("GET", "/url"); }
  navigate(url) { return this.command("POST", "/url", { url }); }
  title() { return this.command("GET", "/title"); }
  windowRect() { return this.command("GET", "/window/rect"); }
  end() { return request(this.base, "DELETE", `/session/${this.id}`).catch(() => {}); }

  // Calls a command through the page's bridge: {ok, value} with the parsed value, or {ok:false, error}.
  async invoke(cmd, args = {}) {
    const answer = await this.execute(
      `return window.webkit.messageHandlers.vantrel.postMessage({cmd: arguments[0], args: arguments[1]})
         .then((text) => ({ok: true, text}), (e) => ({ok: false, error: String(e && e.message)}));`,
      cmd, args);
    return answer.ok ? { ok: true, value: JSON.parse(answer.text), text: answer.text } : answer;
  }
}

async function request(base, method, path, payload) {
  const response = await fetch(base + path, {
    method,
    headers: payload ? { "content-type": "application/json; charset=utf-8" } : {},
    body: payload ? JSON.stringify(payload) : undefined,
    signal: AbortSignal.timeout(30000),
  });
  const text = await response.text();
  const body = text ? JSON.parse(text) : {};
  if (!response.ok) throw new WebDriverError(response.status, body);
  return body;
}
