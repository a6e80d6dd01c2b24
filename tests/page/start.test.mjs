// A first start on a fresh machine: no saved login, so the page goes straight to the login
// view and shows RustDesk's installation live (steps, percent, file names) until the
// login form is offered.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { startEnv, screenshots } from './support/env.mjs';
import { waitView, waitPrepared, isShown, LONG, TEST } from './support/page.mjs';

// Records every distinct state of the login view's progress box, from the first paint on.
function traceProgress() {
  window.__trace = [];
  const snap = () => {
    const box = document.getElementById('prep');
    if (!box || !box.querySelector('.bar-fill')) return;
    const line = box.querySelector('.file-line');
    const state = {
      cls: box.className,
      width: box.querySelector('.bar-fill').style.width,
      steps: [...box.querySelectorAll('.steps li')].map((li) => `${li.textContent}:${li.className}`),
      file: line.hidden ? '' : line.textContent,
      text: document.getElementById('prep-text').textContent,
      form: !document.getElementById('login-view').hidden &&
        getComputedStyle(document.getElementById('login-form')).display !== 'none',
    };
    const key = JSON.stringify(state);
    const last = window.__trace[window.__trace.length - 1];
    if (!last || last.key !== key) window.__trace.push({ key, ...state });
  };
  new MutationObserver(snap).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

const STEP_LABELS = ['检查电脑', '安装 RustDesk', '启动服务', '写入服务器设置', '连接研究室服务器'];

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env?.stop(); });

test('a fresh machine installs RustDesk with live progress and ends on the login form', TEST, async () => {
  const page = await env.open({ init: traceProgress });
  await waitView(page, 'login');

  // The installation step, with file names passing by (the trace keeps every state, so
  // nothing depends on catching the line while it shows).
  await page.waitForFunction(() => window.__trace.some((s) => s.file !== ''), null, LONG);
  await screenshots(page, 'login-preparing');

  await waitPrepared(page);
  const trace = (await page.evaluate(() => window.__trace)).filter((s) => s.steps.length > 0);

  // The bar only moves forward, and during the installation it follows the file count.
  const widths = trace.map((s) => Number.parseInt(s.width, 10));
  for (let i = 1; i < widths.length; i += 1) assert.ok(widths[i] >= widths[i - 1], `bar went back: ${widths.join(' ')}`);

  const shown = trace.filter((s) => s.file !== '');
  assert.ok(shown.length > 0, 'no file name was shown');
  const counts = [];
  const names = new Set();
  for (const s of shown) {
    const m = /^\((\d+)\/(\d+)\) (\S.*)$/.exec(s.file);
    assert.ok(m, `file line: ${s.file}`);
    assert.equal(m[2], '104');
    if (counts[counts.length - 1] !== Number(m[1])) {
      counts.push(Number(m[1]));
      names.add(m[3]);
    }
    assert.deepEqual(s.steps.map((x) => x.split(':')[1]), ['ok', 'now', '', '', '']);
    const width = Number.parseInt(s.width, 10);
    assert.ok(width >= 5 && width <= 65, `width ${width} during the installation`);
  }
  // One name at a time, counted 1, 2, 3, ... each name once.
  assert.deepEqual(counts, counts.map((_, i) => i + 1));
  assert.equal(names.size, counts.length);
  // None left out, however many a poll brought: the stand-in installer writes the files in
  // byte order with data/app.so (the mark of a finished installation) last, and each poll
  // lists its new names in byte order, so apart from data/app.so (which the last poll lists
  // early) the names shown are the beginning of the byte order. How far the page got before
  // the next step began depends on the machine's load, and is not checked.
  const folder = join(env.machine, 'Program Files', 'RustDesk');
  const installed = (await readdir(folder, { recursive: true, withFileTypes: true }))
    .filter((e) => e.isFile() && e.name !== 'vorn-build.txt') // the launcher's build mark, written after
    .map((e) => relative(folder, join(e.parentPath ?? e.path, e.name)))
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.equal(installed.length, 104);
  const order = installed.filter((n) => n !== 'data/app.so');
  const passed = [...names].filter((n) => n !== 'data/app.so');
  assert.deepEqual(passed, order.slice(0, passed.length));
  // While a name shows, the status line tells of the installation.
  for (const s of shown) {
    assert.match(s.text, /^\d+% · 正在安装 RustDesk（请在弹出的窗口点「是」，约需 1 分钟）…（已用 \d+ 秒）$/);
  }

  // Before the first name the installation step holds the bar at 12 % at most.
  const firstInstall = trace.findIndex((s) => s.steps[1]?.endsWith(':now'));
  const firstFile = trace.findIndex((s) => s.file !== '');
  for (const s of trace.slice(firstInstall, firstFile)) assert.ok(Number.parseInt(s.width, 10) <= 12);

  // While preparing, the form waits and the status line reads "{percent}% · {phase}（已用 {secs} 秒）".
  for (const s of trace.filter((x) => x.cls === 'prep')) {
    assert.equal(s.form, false);
    assert.match(s.text, /^\d{1,3}% · \S.*（已用 \d+ 秒）$/);
  }
  // Each step's label, and the current step never goes back.
  const nowIndex = trace.map((s) => s.steps.findIndex((x) => x.endsWith(':now'))).filter((i) => i >= 0);
  for (let i = 1; i < nowIndex.length; i += 1) assert.ok(nowIndex[i] >= nowIndex[i - 1]);
  // The page polls the status a few times a second: on a loaded machine the short steps
  // after the installation may pass between two polls, so only the installation itself is
  // sure to be seen as the current step.
  assert.ok(nowIndex.includes(1), `steps seen as current: ${nowIndex.join(' ')}`);

  // The end: everything ticked, the bar full, the file line gone, the form offered.
  const last = trace.at(-1);
  assert.deepEqual(last.steps, STEP_LABELS.map((l) => `${l}:ok`));
  assert.equal(last.width, '100%');
  assert.equal(last.cls, 'prep done');
  assert.equal(last.file, '');
  assert.equal(await isShown(page, '#login-form'), true);
  assert.equal(await isShown(page, '#prep-retry'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'username');

  // A moment later the finished box makes way for the form.
  await page.locator('#prep').waitFor({ state: 'hidden', ...LONG });
  assert.equal(await page.inputValue('#username'), '');
  await screenshots(page, 'login');
  assert.deepEqual(page.problems, []);
});
