// The Windows page host (quillan-page-host.exe under Wine) serves the page, answers the
// page's calls and logs a member in against the stand-in API server, which runs natively
// on this machine: both listen on 127.0.0.1. Run by scripts/test-windows, which makes the
// Wine prefix and the display; QUILLAN_WINDOWS_BIN names the Windows build's bin folder.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { mkdtemp, mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { openSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { BIN_DIR, DEMO_DATA, ARTIFACTS } from '../support/env.mjs';
import { waitView, waitText, submitLogin, rows, row, LONG, TEST } from '../support/page.mjs';

const WINDOWS_BIN = process.env.QUILLAN_WINDOWS_BIN;
const CHROMIUM = process.env.QUILLAN_CHROMIUM || '/usr/bin/chromium';
const FRONT = '209337514';
const MEETING = '412650991';
const MAC = '305118076';
const FINANCE = '118459302';

async function listeningPort(child, what, timeoutMs = 60000) {
  const lines = createInterface({ input: child.stdout });
  const timer = setTimeout(() => lines.close(), timeoutMs);
  try {
    for await (const line of lines) {
      const match = /^listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(line);
      if (match) return match[1];
    }
  } finally {
    clearTimeout(timer);
    child.stdout.on('data', () => {});
  }
  throw new Error(`${what} did not report its address (exit code ${child.exitCode})`);
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  child.kill('SIGTERM');
  await ended;
}

let root, api, host, browser, page, apiLog, hostLog, pageUrl, apiUrl;

before(async () => {
  assert.ok(WINDOWS_BIN, 'QUILLAN_WINDOWS_BIN names the Windows build (scripts/test-windows sets it)');
  root = await mkdtemp(join(tmpdir(), 'quillan-wine-page-'));
  apiLog = join(root, 'api-server.log');
  hostLog = join(root, 'page-host.log');
  const apiErr = openSync(apiLog, 'w');
  // The server keeps its state in its data file: it gets a copy of the demo data.
  const dataFile = join(root, 'api-data.json');
  await writeFile(dataFile, await readFile(DEMO_DATA));
  api = spawn(join(BIN_DIR, 'sim', 'quillan-api-server'), ['--data', dataFile, '--port', '0'], {
    stdio: ['ignore', 'pipe', apiErr],
  });
  closeSync(apiErr);
  const apiPort = await listeningPort(api, 'the API server');
  apiUrl = `http://127.0.0.1:${apiPort}/`;

  // The test build's settings come from QUILLAN_TEST_STATE_DIR on Windows: a folder of
  // this machine, seen by Wine through its Z: drive.
  await writeFile(join(root, 'settings.json'), JSON.stringify({ api_base: `http://127.0.0.1:${apiPort}` }));
  // Installing RustDesk cannot work under Wine (and takes minutes to give up): the
  // elevation prompt is declined at once, and preparation fails quickly, as on a computer
  // whose user says no.
  await mkdir(join(root, 'faults'));
  await writeFile(join(root, 'faults', 'decline-elevation'), '');
  const hostErr = openSync(hostLog, 'w');
  host = spawn('wine', [join(WINDOWS_BIN, 'quillan-page-host.exe'), '--port', '0'], {
    env: { ...process.env, QUILLAN_TEST_STATE_DIR: 'Z:' + root.replaceAll('/', '\\') },
    stdio: ['ignore', 'pipe', hostErr],
  });
  closeSync(hostErr);
  pageUrl = `http://127.0.0.1:${await listeningPort(host, 'the Windows page host')}/`;

  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  const context = await browser.newContext({ viewport: { width: 940, height: 660 }, locale: 'zh-CN' });
  page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
});

after(async () => {
  if (page) await page.screenshot({ path: join(ARTIFACTS, 'page-wine-list.png') }).catch(() => {});
  await browser?.close().catch(() => {});
  await stop(host);
  await stop(api);
  if (process.env.QUILLAN_KEEP_LOGS) console.log(await readFile(hostLog, 'utf8').catch(() => ''));
  await rm(root, { recursive: true, force: true });
});

test('the Windows page host answers app_info exactly', TEST, async () => {
  const res = await fetch(pageUrl + 'invoke/app_info', { method: 'POST', body: '{}' });
  assert.equal(res.status, 200);
  assert.equal(await res.text(), JSON.stringify('v0.3.24 \u00b7 编译于 2026-12-14 13:15'));
});

test('a member logs in through the Windows page host and sees the list from the stand-in server', TEST, async () => {
  await page.goto(pageUrl);
  await waitView(page, 'login');
  // Preparation fails (declined prompt); the form takes the login all the same.
  await page.waitForFunction(() => !document.getElementById('login-form').classList.contains('wait'), null, LONG);
  await submitLogin(page);
  await waitView(page, 'list');
  await waitText(page, '#who', 'demo');
  await page.waitForFunction(() => document.querySelectorAll('#peers > li').length >= 4, null, LONG);
  const byId = Object.fromEntries((await rows(page)).map((r) => [r.id, r]));
  assert.equal(byId[FRONT].name, '前台电脑');
  assert.equal(byId[MEETING].name, '会议室电脑');
  assert.equal(byId[MAC].name, "Lily's MacBook Air");
  assert.equal(byId[MAC].os, 'Mac');
  assert.equal(byId[FINANCE].os, 'Win');
  await row(page, FRONT).click();
  assert.equal(await page.textContent('#d-name'), '前台电脑');
  assert.equal(await page.textContent('#d-sub'), '主机名 DESKTOP-7Q4M2KD · ID 209337514');
  const logins = (await readFile(apiLog, 'utf8')).split('\n').filter((l) => / POST \/api\/login /.test(l));
  assert.equal(logins.length, 1);
  assert.deepEqual(page.problems, []);
});

test('replies nested far too deep are refused by the Windows page host, which lives on', TEST, async () => {
  // Runs after the login above: the stand-in server answers with the saved token.
  const invoke = async (command, args = {}) => {
    const res = await fetch(pageUrl + 'invoke/' + command, { method: 'POST', body: JSON.stringify(args) });
    return { status: res.status, value: await res.json() };
  };
  const faults = async (body) => {
    const res = await fetch(apiUrl + '__faults', { method: 'POST', body: JSON.stringify(body) });
    assert.equal(res.status, 200, await res.text());
  };
  // Thousands of levels overflow a Windows thread's stack when a value that deep is written out.
  for (const levels of [100000, 10000]) {
    const deep = '['.repeat(levels) + ']'.repeat(levels);
    const book = `{"peers":[{"id":"${FINANCE}","alias":"旧"}],"tags":[],"x":${deep}}`;
    await faults({ methods: ['GET'], paths: ['/api/ab'], patch: [{ op: 'replace', path: '/data', value: book }] });
    assert.deepEqual(await invoke('rename_peer', { id: FINANCE, alias: '财务' }), { status: 400, value: '地址簿格式不对' });
    await faults({ mode: 'status', status: 200, paths: ['/api/peers'], body: `{"data":${deep}}` });
    assert.deepEqual(await invoke('list_peers'), { status: 400, value: '服务器返回格式不对' });
    assert.equal((await invoke('app_info')).status, 200);
  }
  await faults({ mode: 'none' });
});
