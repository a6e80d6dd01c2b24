// The Windows window's page-side bridge script (the one the window adds to every document,
// launcher/src/platform/webview_win32.cpp) over a stand-in of WebView2's message channel,
// `window.chrome.webview`, which the runtime gives a page: each call goes out as one string,
// "<id>\n<command>\n<arguments' JSON>"; each answer comes back as one JSON message that
// settles that call's promise, a rejection carrying the error's text as a plain string.
// Run by scripts/test-windows; needs no Wine.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

const SOURCE = fileURLToPath(new URL('../../../launcher/src/platform/webview_win32.cpp', import.meta.url));

async function bridgeScript() {
  const cpp = await readFile(SOURCE, 'utf8');
  const m = cpp.match(/kBridgeScript = LR"JS\(([\s\S]*?)\)JS";/);
  assert.ok(m, 'the bridge script is in webview_win32.cpp');
  return m[1];
}

// A page with the runtime's channel: posted strings are kept; `answer` delivers a message
// the way the runtime delivers PostWebMessageAsJson (event.data is the parsed value).
async function pageWithChannel({ postThrows = false } = {}) {
  const posted = [];
  const listeners = [];
  const window = {
    chrome: {
      webview: {
        addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
        postMessage(text) {
          if (postThrows) throw new Error('channel closed');
          posted.push(text);
        },
      },
    },
  };
  new Function('window', await bridgeScript())(window);
  const answer = (json) => listeners.forEach((fn) => fn({ data: JSON.parse(json) }));
  return { window, posted, answer };
}

test('a call goes out as one string and its answer settles its promise', async () => {
  const { window, posted, answer } = await pageWithChannel();
  const login = window.quillan.invoke('login', { username: 'a\nb', password: 'p' });
  const info = window.quillan.invoke('app_info');
  assert.deepEqual(posted, ['1\nlogin\n{"username":"a\\nb","password":"p"}', '2\napp_info\n{}']);

  answer('{"id":2,"ok":true,"value":"v0.3.24 · 编译于 2026-12-14 13:15"}');
  answer('{"id":1,"ok":false,"error":"用户名或密码错误"}');
  assert.equal(await info, 'v0.3.24 · 编译于 2026-12-14 13:15');
  await assert.rejects(login, (e) => e === '用户名或密码错误');
});

test('values of every kind arrive as they were sent', async () => {
  const { window, answer } = await pageWithChannel();
  const values = [null, false, 0, 'text', [{ id: '1', local: true }], { text: '', step: 2, files: [], total: 104 }];
  const calls = values.map((_, i) => window.quillan.invoke('get_prepare_status', {}));
  values.forEach((v, i) => answer(JSON.stringify({ id: i + 1, ok: true, value: v })));
  assert.deepEqual(await Promise.all(calls), values);
});

test('answers for no pending call, repeated answers and other messages change nothing', async () => {
  const { window, answer } = await pageWithChannel();
  const call = window.quillan.invoke('check_bound');
  answer('{"id":9,"ok":true,"value":false}');
  answer('"just a string"');
  answer('null');
  answer('{"id":1,"ok":true,"value":true}');
  answer('{"id":1,"ok":false,"error":"late"}');
  assert.equal(await call, true);
});

test('a channel that refuses the message rejects the call with the reason as text', async () => {
  const { window } = await pageWithChannel({ postThrows: true });
  await assert.rejects(window.quillan.invoke('get_log'), (e) => e === 'channel closed');
});

test('window.quillan is frozen, and a page without the channel gets none', async () => {
  const { window } = await pageWithChannel();
  assert.ok(Object.isFrozen(window.quillan));
  const bare = {};
  new Function('window', await bridgeScript())(bare);
  assert.equal(bare.quillan, undefined);
});
