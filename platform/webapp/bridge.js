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
//   poll(command, args)       as invoke, for a call made again and again: it
//                             names the reply it holds, the shell answers an
//                             equal one with "same", and the value is the one
//                             held (frozen, as every value poll gives). Where
//                             the shell watches the call for the page, it
//                             sends the page each changed reply itself, and
//                             the poll answers from what the page holds until
//                             the page's next invoke has been answered
//   listen(event, handler)    a Promise of an unlisten function; the handler
//                             receives {event, payload}
//   onShown(handler)          a function that removes it again; the handler
//                             runs each time the shell shows the window, which
//                             stays out of sight until the promises of all
//                             handlers have settled (a second at most)
"use strict";

const channel = window.webkit.messageHandlers[config.handler];
// Taken before any page script runs, so that none can see the token go by.
const post = channel.postMessage.bind(channel);
const stringify = JSON.stringify;
const listeners = new Map(); // event name -> Map(listener id -> handler)
// A polled call's message -> {tag, value, watched} of its last reply; a
// watched one is kept up to date by the shell.
const held = new Map();
const shownHandlers = new Set();

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function frozen(value) {
  if (value !== null && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) frozen(value[key]);
  }
  return value;
}

function call(command, args, polled) {
  let message, sent, holding;
  try {
    if (typeof command !== "string") throw new TypeError("the command name must be a text");
    if (args !== undefined && (args === null || typeof args !== "object" || Array.isArray(args))) {
      throw new TypeError("the arguments of " + command + " must be an object");
    }
    const body = { command, args: args === undefined ? {} : args };
    // The held replies are keyed without the token, which no page may see.
    message = stringify(body);
    holding = polled ? held.get(message) : undefined;
    if (holding && holding.watched) return Promise.resolve(holding.value);
    const carried = { ...body, token: config.token };
    if (polled) {
      carried.repeat = holding ? holding.tag : null;
      carried.key = message;
    }
    sent = stringify(carried);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return post(sent).then(
    (replyText) => {
      // What a command did may show in the next poll: that one asks the shell.
      if (!polled) unwatch();
      const reply = JSON.parse(replyText);
      if (reply.ok !== true) throw typeof reply.error === "string" ? reply.error : "invalid reply";
      if (!polled) return reply.value === undefined ? null : reply.value;
      if (reply.same === true) {
        if (!holding) throw "invalid reply";
        holding.watched = reply.watched === true;
        return holding.value;
      }
      return hold(message, reply);
    },
    (error) => {
      if (!polled) unwatch();
      throw errorText(error);
    },
  );
}

// Keeps a polled call's new reply (an ok one) and gives its value.
function hold(message, reply) {
  const value = frozen(reply.value === undefined ? null : reply.value);
  if (typeof reply.tag === "string") held.set(message, { tag: reply.tag, value, watched: reply.watched === true });
  else held.delete(message);
  return value;
}

function unwatch() {
  for (const holding of held.values()) holding.watched = false;
}

// Called by the shell with a watched call's message and its changed reply
// (the envelope as JSON text); a failed call is asked again by the next poll.
function polledChanged(message, replyText) {
  if (!held.has(message)) return;
  let reply = null;
  try {
    reply = JSON.parse(replyText);
  } catch (error) {
    // dropped below
  }
  if (reply && reply.ok === true && reply.same !== true) hold(message, reply);
  else held.delete(message);
}

function invoke(command, args) {
  return call(command, args, false);
}

function poll(command, args) {
  return call(command, args, true);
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

function onShown(handler) {
  if (typeof handler !== "function") throw "the handler of a showing must be a function";
  // Each registration its own entry, so that one handler added twice is removed once.
  const entry = () => handler();
  shownHandlers.add(entry);
  return () => {
    shownHandlers.delete(entry);
  };
}

// Called by the shell when it shows the window, before it reveals it.
function shown() {
  return Promise.allSettled(
    [...shownHandlers].map((entry) => {
      try {
        return entry();
      } catch (error) {
        return Promise.reject(error);
      }
    }),
  ).then(() => null);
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

const api = { label: config.label, invoke, poll, listen, onShown };
Object.defineProperty(api, "__dispatch", { value: dispatch });
Object.defineProperty(api, "__shown", { value: shown });
Object.defineProperty(api, "__polled", { value: polledChanged });
Object.defineProperty(api, "__unwatched", { value: unwatch });
Object.defineProperty(window, "__FOLVANE__", {
  value: Object.freeze(api),
  writable: false,
  configurable: false,
  enumerable: false,
});
