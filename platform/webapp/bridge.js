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
//                             runs it again at each of the pages' ticks (the
//                             wall clock's multiples of its interval) and
//                             sends the page the reply when it changed; a
//                             poll then answers with the reply of its own
//                             tick, waiting a sixth of the interval past the
//                             tick for a change, until the page's next invoke
//                             has been answered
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
// A polled call's message -> {tag, value, every, at} of its last reply: a
// watched one (every: the shell's interval, else 0) is kept up to date by the
// shell, and at is the tick (ms of the wall clock) it is known to hold for.
const held = new Map();
// A watched call's message -> the polls waiting for the reply of their tick.
const waiting = new Map();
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
  let message, body;
  try {
    if (typeof command !== "string") throw new TypeError("the command name must be a text");
    if (args !== undefined && (args === null || typeof args !== "object" || Array.isArray(args))) {
      throw new TypeError("the arguments of " + command + " must be an object");
    }
    body = { command, args: args === undefined ? {} : args };
    // The held replies are keyed without the token, which no page may see.
    message = stringify(body);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  const holding = polled ? held.get(message) : undefined;
  if (holding && holding.every > 0) return replyOfThisTick(message, body, holding);
  return send(message, body, polled);
}

function send(message, body, polled) {
  let sent, holding;
  try {
    holding = polled ? held.get(message) : undefined;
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
      // Built just now, for this tick.
      const at = Date.now();
      if (reply.same === true) {
        if (!holding) throw "invalid reply";
        holding.every = watchedEvery(reply);
        holding.at = Math.max(holding.at, at);
        return holding.value;
      }
      return hold(message, reply, at);
    },
    (error) => {
      if (!polled) unwatch();
      throw errorText(error);
    },
  );
}

function watchedEvery(reply) {
  return typeof reply.watched === "number" && reply.watched > 0 ? reply.watched : 0;
}

// The tick a poll made now is for: the nearest multiple of the interval,
// or the next one a little before it.
function tickOf(now, every) {
  return Math.floor((now + every / 6) / every) * every;
}

// The held reply when it holds for this tick, else the change that the
// shell's run of this tick sends, which comes soon after the tick if it
// comes at all: without one by then, the held reply is unchanged. A watch
// that ends has the poll ask the shell itself.
function replyOfThisTick(message, body, holding) {
  const now = Date.now(), tick = tickOf(now, holding.every);
  const grace = tick + holding.every / 6 - now;
  if (holding.at >= tick || grace <= 0) return Promise.resolve(holding.value);
  return new Promise((resolve, reject) => {
    const waiter = { tick };
    waiter.answer = (value) => {
      clearTimeout(waiter.timer);
      resolve(value);
    };
    waiter.ask = () => {
      clearTimeout(waiter.timer);
      send(message, body, true).then(resolve, reject);
    };
    waiter.timer = setTimeout(() => {
      const waiters = waiting.get(message);
      waiters?.delete(waiter);
      if (waiters?.size === 0) waiting.delete(message);
      const current = held.get(message);
      if (current) resolve(current.value);
      else waiter.ask();
    }, grace);
    if (!waiting.has(message)) waiting.set(message, new Set());
    waiting.get(message).add(waiter);
  });
}

// The waiting polls of a call that the shell no longer keeps up to date ask it.
function askForThemselves(message) {
  const waiters = waiting.get(message);
  if (!waiters) return;
  waiting.delete(message);
  for (const waiter of waiters) waiter.ask();
}

// Keeps a polled call's new reply (an ok one) and gives its value.
function hold(message, reply, at) {
  const value = frozen(reply.value === undefined ? null : reply.value);
  if (typeof reply.tag === "string") {
    held.set(message, { tag: reply.tag, value, every: watchedEvery(reply), at });
  } else {
    held.delete(message);
    askForThemselves(message);
  }
  return value;
}

function unwatch() {
  for (const holding of held.values()) holding.every = 0;
  for (const message of [...waiting.keys()]) askForThemselves(message);
}

// Called by the shell with a watched call's message, its changed reply (the
// envelope as JSON text) and the tick it ran for; a failed call is asked
// again by the next poll.
function polledChanged(message, replyText, tick) {
  const holding = held.get(message);
  if (!holding) return;
  let reply = null;
  try {
    reply = JSON.parse(replyText);
  } catch (error) {
    // dropped below
  }
  if (!reply || reply.ok !== true || !Number.isFinite(tick)) {
    held.delete(message);
    askForThemselves(message);
    return;
  }
  hold(message, reply, tick);
  const current = held.get(message);
  const waiters = waiting.get(message);
  if (!current || !waiters) return;
  for (const waiter of [...waiters]) {
    if (waiter.tick > current.at) continue;
    waiters.delete(waiter);
    waiter.answer(current.value);
  }
  if (waiters.size === 0) waiting.delete(message);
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
