// The page's entry point into the shell. The shell injects this file into
// every top-level page of its own scheme before the page's scripts run,
// wrapped as
//   (function (config) { <this file> })({"label": "main", "handler": "folvane", "token": "…"});
// where label is the window's label, handler the name of the window's own
// script-message channel (window.webkit.messageHandlers[handler]) and token
// what the shell takes for the window's top frame: every frame sees the
// channel, only this closure knows the token.
//
// window.__FOLVANE__:
//   label                     the window's label
//   invoke(command, args)     a Promise of the command's value; rejected with
//                             the error text (a string)
//   listen(event, handler)    a Promise of an unlisten function; the handler
//                             receives {event, payload}
"use strict";

const channel = window.webkit.messageHandlers[config.handler];
// Taken before any page script runs, so that none can see the token go by.
const post = channel.postMessage.bind(channel);
const stringify = JSON.stringify;
const listeners = new Map(); // event name -> Map(listener id -> handler)

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function invoke(command, args) {
  let message;
  try {
    if (typeof command !== "string") throw new TypeError("the command name must be a text");
    if (args !== undefined && (args === null || typeof args !== "object" || Array.isArray(args))) {
      throw new TypeError("the arguments of " + command + " must be an object");
    }
    message = stringify({ command, args: args === undefined ? {} : args, token: config.token });
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return post(message).then(
    (replyText) => {
      const reply = JSON.parse(replyText);
      if (reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw typeof reply.error === "string" ? reply.error : "invalid reply";
    },
    (error) => {
      throw errorText(error);
    },
  );
}

async function listen(event, handler) {
  if (typeof handler !== "function") throw "the listener of " + event + " must be a function";
  const id = await invoke("event:listen", { event });
  let handlers = listeners.get(event);
  if (!handlers) listeners.set(event, (handlers = new Map()));
  handlers.set(id, handler);
  return async () => {
    if (handlers.delete(id)) await invoke("event:unlisten", { event, id });
  };
}

// Called by the shell with the event name and the payload as JSON text.
function dispatch(event, payloadText) {
  const handlers = listeners.get(event);
  if (!handlers) return;
  let payload = null;
  try {
    payload = JSON.parse(payloadText);
  } catch (error) {
    return;
  }
  for (const handler of [...handlers.values()]) {
    try {
      handler({ event, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

const api = { label: config.label, invoke, listen };
Object.defineProperty(api, "__dispatch", { value: dispatch });
Object.defineProperty(window, "__FOLVANE__", {
  value: Object.freeze(api),
  writable: false,
  configurable: false,
  enumerable: false,
});
