// The bridge global, each case in a fresh global of its own with a fake
// `post` and a console that records what reaches it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const SOURCE = readFileSync(new URL("../../../app/shell/bridge.js", import.meta.url), "utf8");
// As the window and the bench inject it: only the global may be added.
const WRAPPED = `(() => {\n${SOURCE}\nmakeBridge(post);\n})();`;

// A new global with the bridge made in it, as the injector does.
function freshBridge(reply = () => '{"ok":true,"value":null}') {
  const sent = [];
  const errors = [];
  const context = vm.createContext({
    post: (message) => {
      sent.push(message);
      return Promise.resolve(reply(message));
    },
    console: { error: (...parts) => errors.push(parts.map(String).join(" ")) },
  });
  vm.runInContext(WRAPPED, context);
  const bridge = vm.runInContext("globalThis.__LVKW_BRIDGE__", context);
  return { bridge, context, sent, errors };
}

// Objects made in the other global have that global's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));

async function settle(promise) {
  try {
    return { value: await promise };
  } catch (reason) {
    return { reason };
  }
}

describe("invoke", () => {
  const cases = [
    { name: "value", reply: '{"ok":true,"value":{"a":[1,"é"]}}', want: { value: { a: [1, "é"] } } },
    { name: "null value", reply: '{"ok":true,"value":null}', want: { value: null } },
    {
      name: "ApiError",
      reply: '{"ok":false,"error":{"code":"not_found","message":"install x not found"}}',
      want: { reason: { code: "not_found", message: "install x not found" } },
    },
    {
      name: "shell text",
      reply: '{"ok":false,"text":"unknown command: Overview"}',
      want: { reason: "unknown command: Overview" },
    },
    { name: "not JSON", reply: "{ok", want: { reason: "malformed reply to command overview" } },
    { name: "ok without value", reply: '{"ok":true}', want: { reason: "malformed reply to command overview" } },
    {
      name: "error without message",
      reply: '{"ok":false,"error":{"code":"other"}}',
      want: { reason: "malformed reply to command overview" },
    },
    { name: "ok not a boolean", reply: '{"ok":"true","value":1}', want: { reason: "malformed reply to command overview" } },
    { name: "JSON null", reply: "null", want: { reason: "malformed reply to command overview" } },
    { name: "not a text", reply: { ok: true, value: 1 }, want: { reason: "malformed reply to command overview" } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { bridge, sent } = freshBridge(() => c.reply);
      const got = await settle(bridge.invoke("overview", { installId: "x" }));
      assert.deepEqual(plain(got), c.want);
      assert.deepEqual(sent, ['["overview",{"installId":"x"}]']);
    });
  }

  test("arguments default to an empty object", async () => {
    const { bridge, sent } = freshBridge();
    await bridge.invoke("app_info");
    await bridge.invoke("cancel_apply", null);
    assert.deepEqual(sent, ['["app_info",{}]', '["cancel_apply",{}]']);
  });

  test("the name goes whole: U+0000 and lone surrogates as escapes", async () => {
    const { bridge, sent } = freshBridge();
    await bridge.invoke("app_info\u0000x", { path: "a\u0000b" });
    await bridge.invoke("cancel_apply\uD800xyz");
    await bridge.invoke("plan_action\uDC00", { ids: ["\uD83D\uDE00"] });
    assert.deepEqual(sent, [
      '["app_info\\u0000x",{"path":"a\\u0000b"}]',
      '["cancel_apply\\ud800xyz",{}]',
      '["plan_action\\udc00",{"ids":["\uD83D\uDE00"]}]',
    ]);
    for (const message of sent) assert.ok(message.isWellFormed() && !message.includes("\u0000"), message);
    assert.deepEqual(JSON.parse(sent[0]), ["app_info\u0000x", { path: "a\u0000b" }]);
  });

  test("a post that fails passes its failure on", async () => {
    const failure = new Error("handler gone");
    const { bridge } = freshBridge(() => Promise.reject(failure));
    assert.equal((await settle(bridge.invoke("overview", {}))).reason, failure);
  });

  test("arguments that cannot be sent reject, and nothing is posted", async () => {
    const { bridge, sent } = freshBridge();
    const cyclic = {};
    cyclic.self = cyclic;
    const got = await settle(bridge.invoke("overview", cyclic));
    assert.equal(got.reason?.name, "TypeError");
    assert.deepEqual(sent, []);
  });
});

describe("the global", () => {
  test("cannot be replaced, removed or redefined, and the object is frozen", () => {
    const { bridge, context } = freshBridge();
    const attempts = [
      '"use strict"; globalThis.__LVKW_BRIDGE__ = {};',
      'Object.defineProperty(globalThis, "__LVKW_BRIDGE__", { value: {} });',
      WRAPPED,
      '"use strict"; globalThis.__LVKW_BRIDGE__.invoke = () => 1;',
      '"use strict"; globalThis.__LVKW_BRIDGE__.extra = 1;',
    ];
    for (const code of attempts) {
      assert.throws(() => vm.runInContext(code, context), { name: "TypeError" }, code);
      assert.equal(vm.runInContext("globalThis.__LVKW_BRIDGE__", context), bridge, code);
    }
    // A contextified global answers false here instead of throwing.
    vm.runInContext("delete globalThis.__LVKW_BRIDGE__", context);
    assert.equal(vm.runInContext("globalThis.__LVKW_BRIDGE__", context), bridge);
    const descriptor = vm.runInContext('Object.getOwnPropertyDescriptor(globalThis, "__LVKW_BRIDGE__")', context);
    assert.equal(descriptor.writable, false);
    assert.equal(descriptor.configurable, false);
    assert.ok(Object.isFrozen(bridge));
    assert.deepEqual(Object.keys(bridge).sort(), ["_emit", "invoke", "listen"]);
  });

  test("the wrapped script adds nothing else to the global", () => {
    const { context } = freshBridge();
    const names = vm.runInContext("Object.getOwnPropertyNames(globalThis)", context);
    const baseline = vm.runInContext("Object.getOwnPropertyNames(globalThis)", vm.createContext({ post: 0, console: 0 }));
    assert.deepEqual(plain(names.filter((n) => !baseline.includes(n))), ["__LVKW_BRIDGE__"]);
  });
});

describe("events", () => {
  test("held events reach the first listener in order; a later listener gets only later events", async () => {
    const { bridge } = freshBridge();
    bridge._emit("boot_progress", '{"step":1}');
    bridge._emit("other", '"kept apart"');
    bridge._emit("boot_progress", '{"step":2}');
    const first = [];
    const second = [];
    await bridge.listen("boot_progress", (p) => first.push(p));
    await bridge.listen("boot_progress", (p) => second.push(p));
    bridge._emit("boot_progress", '{"step":3}');
    assert.deepEqual(plain(first), [{ step: 1 }, { step: 2 }, { step: 3 }]);
    assert.deepEqual(plain(second), [{ step: 3 }]);
    const other = [];
    await bridge.listen("other", (p) => other.push(p));
    assert.deepEqual(other, ["kept apart"]);
  });

  test("only the newest 200 of a name are held", async () => {
    const { bridge } = freshBridge();
    for (let i = 0; i <= 200; i++) bridge._emit("progress", String(i));
    bridge._emit("apply_done", "0");
    const got = [];
    await bridge.listen("progress", (p) => got.push(p));
    assert.equal(got.length, 200);
    assert.equal(got[0], 1);
    assert.equal(got[199], 200);
    const done = [];
    await bridge.listen("apply_done", (p) => done.push(p));
    assert.deepEqual(done, [0]);
  });

  test("unlisten ends that subscription only, and once", async () => {
    const { bridge } = freshBridge();
    const a = [];
    const b = [];
    const stopA = await bridge.listen("progress", (p) => a.push(p));
    const stopB = await bridge.listen("progress", (p) => b.push(p));
    bridge._emit("progress", "1");
    stopA();
    stopA();
    bridge._emit("progress", "2");
    stopB();
    bridge._emit("progress", "3");
    assert.deepEqual(a, [1]);
    assert.deepEqual(b, [1, 2]);
    // The name has been listened to: nothing is held for a later listener.
    const c = [];
    await bridge.listen("progress", (p) => c.push(p));
    assert.deepEqual(c, []);
  });

  test("a listener ended by another during delivery is not called", async () => {
    const { bridge } = freshBridge();
    const got = [];
    let stopLater;
    await bridge.listen("tick", () => stopLater());
    stopLater = await bridge.listen("tick", (p) => got.push(p));
    bridge._emit("tick", "1");
    assert.deepEqual(got, []);
  });

  test("a payload that is not JSON reaches the console and no listener", async () => {
    const { bridge, errors } = freshBridge();
    bridge._emit("progress", "{not json");
    const got = [];
    await bridge.listen("progress", (p) => got.push(p));
    bridge._emit("progress", "undefined");
    bridge._emit("progress", { already: "an object" });
    bridge._emit("progress", '"ok"');
    assert.deepEqual(got, ["ok"]);
    assert.equal(errors.length, 3);
    assert.ok(errors.every((e) => e.includes("progress")));
  });

  test("a throwing listener does not stop the others", async () => {
    const { bridge, errors } = freshBridge();
    const got = [];
    await bridge.listen("tick", () => {
      throw new Error("boom");
    });
    await bridge.listen("tick", (p) => got.push(p));
    bridge._emit("tick", "7");
    assert.deepEqual(got, [7]);
    assert.equal(errors.length, 1);
    assert.match(errors[0], /boom/);
  });

  test("a callback that is not a function is refused", async () => {
    const { bridge } = freshBridge();
    const got = await settle(bridge.listen("tick", "nope"));
    assert.equal(got.reason.name, "TypeError");
  });
});
