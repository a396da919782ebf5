// A stand-in page: shows the program's name and version through the command bridge.
const handlers = new Map();
window.__vantrelEvent = (handler, event) => {
  const callback = handlers.get(handler);
  if (callback) callback(event);
};

function invoke(cmd, args = {}) {
  return window.webkit.messageHandlers.vantrel
    .postMessage({ cmd, args })
    .then((text) => JSON.parse(text));
}

const root = document.getElementById("app");
const heading = document.createElement("h1");
heading.textContent = "Vantrel";
const line = document.createElement("p");
line.className = "version";
root.append(heading, line);
invoke("plugin:app|version").then(
  (version) => { line.textContent = "Version " + version; },
  (error) => { line.textContent = error.message; },
);
