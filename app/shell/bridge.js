// The page's one door to the application: the global __LVKW_BRIDGE__.
//
// A plain script with a single function. The window and the test bench wrap
// it so that nothing but the global is added, and call makeBridge with their
// `post`: it sends the JSON text of [command, arguments] and returns a promise
// of the reply text, an envelope {"ok":true,"value":...},
// {"ok":false,"error":{"code","message"}} or {"ok":false,"text":"..."}.
// Payloads travel as JSON text both ways: large objects are slow to cross.
// JSON text also keeps the name whole: a U+0000 or a lone surrogate in it
// goes as an escape, never as a character the shell might stop reading at.
function makeBridge(post) {
  "use strict";

  // Events sent before the page listens (start-up progress) would otherwise
  // be lost; a page that never listens must not grow without bound.
  const HELD_PER_EVENT = 200;

  // event name -> list of subscriptions {callback, active}; a name is here once it
  // has been listened to, and from then on nothing is held for it.
  const subscriptions = new Map();
  // event name -> payloads not yet delivered, oldest first.
  const held = new Map();

  function deliver(event, callback, payload) {
    try {
      callback(payload);
    } catch (error) {
      console.error(`listener of event ${event} failed:`, error);
    }
  }

  function readReply(command, reply) {
    let envelope;
    try {
      envelope = typeof reply === "string" ? JSON.parse(reply) : undefined;
    } catch {
      envelope = undefined;
    }
    if (envelope !== null && typeof envelope === "object") {
      if (envelope.ok === true && Object.hasOwn(envelope, "value")) {
        return { ok: true, value: envelope.value };
      }
      const error = envelope.error;
      if (
        envelope.ok === false &&
        error !== null &&
        typeof error === "object" &&
        typeof error.code === "string" &&
        typeof error.message === "string"
      ) {
        return { ok: false, reason: error };
      }
      if (envelope.ok === false && typeof envelope.text === "string") {
        return { ok: false, reason: envelope.text };
      }
    }
    return { ok: false, reason: `malformed reply to command ${command}` };
  }

  async function invoke(command, args) {
    const reply = await post(JSON.stringify([String(command), args ?? {}]));
    const outcome = readReply(command, reply);
    if (outcome.ok) return outcome.value;
    throw outcome.reason;
  }

  async function listen(event, callback) {
    if (typeof callback !== "function") {
      throw new TypeError(`listener of event ${event} is not a function`);
    }
    const subscription = { callback, active: true };
    const first = !subscriptions.has(event);
    if (first) subscriptions.set(event, []);
    subscriptions.get(event).push(subscription);
    if (first && held.has(event)) {
      const backlog = held.get(event);
      held.delete(event);
      for (const payload of backlog) deliver(event, callback, payload);
    }
    return () => {
      if (!subscription.active) return;
      subscription.active = false;
      const list = subscriptions.get(event);
      list.splice(list.indexOf(subscription), 1);
    };
  }

  function _emit(event, payloadText) {
    let payload;
    try {
      if (typeof payloadText !== "string") throw new TypeError("payload is not a text");
      payload = JSON.parse(payloadText);
    } catch (error) {
      console.error(`event ${event} dropped, its payload is not JSON:`, error);
      return;
    }
    const list = subscriptions.get(event);
    if (list === undefined) {
      let backlog = held.get(event);
      if (backlog === undefined) {
        backlog = [];
        held.set(event, backlog);
      }
      backlog.push(payload);
      if (backlog.length > HELD_PER_EVENT) backlog.shift();
      return;
    }
    // A copy: a listener may end its own or another subscription meanwhile.
    for (const subscription of [...list]) {
      if (subscription.active) deliver(event, subscription.callback, payload);
    }
  }

  Object.defineProperty(globalThis, "__LVKW_BRIDGE__", {
    value: Object.freeze({ invoke, listen, _emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
