// Scripts the benchmark runs inside the page through WebDriver. Each is a function body; the
// timings are taken in the page with performance.now(), so WebDriver's own round trips never
// count.

// Stamps the moment each command's answer reaches the page, by command name. The handler's
// wrapper object may be made afresh on each access, so its prototype is the one patched.
export const INSTALL_ANSWER_STAMPS = `
  const prototype = Object.getPrototypeOf(window.webkit.messageHandlers.vantrel);
  if (!window.__benchAnswers) {
    window.__benchAnswers = {};
    const post = prototype.postMessage;
    prototype.postMessage = function (message) {
      return post.call(this, message).then((reply) => {
        window.__benchAnswers[message.cmd] = performance.now();
        return reply;
      });
    };
  }
  return true;`;

// Resolves once `ready()` holds in a frame and that frame has been drawn: the check runs in
// an animation frame, and the task posted from it runs after that frame's rendering.
const PAINTED = `
  const painted = (ready, limitMs) => new Promise((resolve, reject) => {
    const started = performance.now();
    const frame = () => {
      if (ready()) { setTimeout(() => resolve(performance.now()), 0); return; }
      if (performance.now() - started > limitMs) { reject(new Error('not painted in time')); return; }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });`;

// Clicks the element that `selector` finds among `text`-holding candidates, then waits for
// `ready` to be painted. Answers {clickAt, answerAt, paintedAt} in page milliseconds.
export const CLICK_AND_PAINT = `
  ${PAINTED}
  const [selector, text, readySource, command, limitMs] = args;
  const target = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
  if (!target) throw new Error('nothing to click: ' + selector + ' ' + text);
  const ready = new Function(readySource);
  if (command) delete window.__benchAnswers[command];
  const clickAt = performance.now();
  target.click();
  const paintedAt = await painted(ready, limitMs);
  return { clickAt, paintedAt, answerAt: command ? window.__benchAnswers[command] ?? null : null };`;

// Scrolls the element found by `selector` from top to bottom in `frames` equal steps, one
// per animation frame, and answers each frame's duration in milliseconds. With `idle` it
// changes nothing and answers what frames cost the machine as it is.
export const SCROLL_FRAMES = `
  const [selector, frames, idle] = args;
  const body = document.querySelector(selector);
  const step = (body.scrollHeight - body.clientHeight) / frames;
  body.scrollTop = 0;
  return await new Promise((resolve) => {
    const times = [];
    let last = null;
    let index = 0;
    const frame = (now) => {
      if (last !== null) times.push(now - last);
      last = now;
      if (index > frames) { resolve(times); return; }
      index += 1;
      if (!idle) body.scrollTop = Math.round(step * index);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });`;

// Dashboard's first paint as epoch milliseconds, from the paint timing entries.
export const FIRST_PAINT = `
  const entries = performance.getEntriesByType('paint');
  const first = entries.find((e) => e.name === 'first-contentful-paint') ?? entries[0];
  return first ? performance.timeOrigin + first.startTime : null;`;

// Presses "Load more commits" until `count` commits are loaded.
export const LOAD_COMMITS = `
  const [count, limitMs] = args;
  const started = performance.now();
  const loaded = () => document.querySelectorAll('.commit-log').length > 0 &&
    Number((document.querySelector('.log-count')?.textContent ?? '0').split('/')[0].trim());
  while (loaded() < count) {
    if (performance.now() - started > limitMs) throw new Error('history did not load in time');
    const before = loaded();
    const button = document.querySelector('.load-more');
    if (!button) throw new Error('no load-more button at ' + before);
    button.click();
    while (loaded() === before) {
      if (performance.now() - started > limitMs) throw new Error('history did not load in time');
      await new Promise((r) => setTimeout(r, 10));
    }
  }
  return loaded();`;
