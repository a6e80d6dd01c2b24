// The computers tab with the demo account: login, the list and its detail, the stored
// choices across a reload with a saved login, renaming, connecting in each mode, connecting
// to two computers at once, a failing list, an expired login and logging out.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startEnv, screenshots, eventually } from './support/env.mjs';
import {
  waitView, waitText, waitPrepared, isShown, submitLogin, rows, waitRows, row, waitNotBusy, LONG, TEST,
} from './support/page.mjs';

const FRONT = '209337514'; // alias 前台电脑 in the address book, a note, Windows 11
const MEETING = '412650991'; // 会议室电脑, Windows 10 Home
const MAC = '305118076'; // Lily's MacBook Air
const FINANCE = '118459302'; // 财务部-电脑, no alias, no note

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open();
  await waitPrepared(page);
});
after(async () => { await env?.stop(); });

const localRow = async () => (await rows(page)).find((r) => r.name.endsWith('（本机）'));

test('a login whose binding holds at once opens the list with this computer marked', TEST, async () => {
  await submitLogin(page);
  await waitView(page, 'list');
  await waitRows(page, 5);
  assert.equal(await page.textContent('#who'), 'demo');
  assert.equal(await page.textContent('#avatar'), 'D');
  // Bound at the first check: one login, no binding rounds.
  assert.equal(await env.countRequests(/ POST \/api\/login /), 1);

  const list = await rows(page);
  const byId = Object.fromEntries(list.map((r) => [r.id, r]));
  assert.equal(byId[FRONT].name, '前台电脑');
  assert.equal(byId[MEETING].name, '会议室电脑');
  assert.equal(byId[MAC].name, "Lily's MacBook Air");
  assert.equal(byId[MAC].os, 'Mac');
  assert.equal(byId[FINANCE].os, 'Win');
  const local = await localRow();
  assert.equal(local.name, 'LAB-PC-07（本机）');
  assert.equal(local.os, 'Win');
  for (const r of list) assert.equal(r.sub, r.id);
  // Nothing stored yet: the first computer is selected.
  assert.deepEqual(list.map((r) => r.sel), [true, false, false, false, false]);
  assert.equal(await page.textContent('#d-name'), list[0].name);

  await row(page, FRONT).click();
  assert.deepEqual((await rows(page)).filter((r) => r.sel).map((r) => r.id), [FRONT]);
  assert.equal(await page.textContent('#d-name'), '前台电脑');
  assert.equal(await page.textContent('#d-sub'), '主机名 DESKTOP-7Q4M2KD · ID 209337514');
  assert.equal(await page.getAttribute('#d-os', 'data-os'), 'Win');
  assert.equal(await isShown(page, '#mode-row'), true);
  assert.equal(await page.textContent('#d-connect'), '连接');
  assert.equal(await page.isEnabled('#d-connect'), true);
  for (const id of ['#stretch', '#split', '#privacy', '#node']) assert.equal(await isShown(page, id), true);
  await screenshots(page, 'list');

  await row(page, local.id).click();
  assert.equal(await page.textContent('#d-name'), 'LAB-PC-07（本机）');
  assert.equal(await page.textContent('#d-sub'), `ID ${local.id}`);
  assert.equal(await page.textContent('#d-connect'), '这是本机，不用连接');
  assert.equal(await page.isEnabled('#d-connect'), false);
  assert.equal(await isShown(page, '#mode-row'), false);

  await row(page, MAC).click();
  assert.equal(await page.getAttribute('#d-os', 'data-os'), 'Mac');
  assert.equal(await isShown(page, '#mode-row'), false);
  assert.deepEqual(page.problems, []);
});

test('the choices and the selection survive a reload, which reopens the list from the saved login', TEST, async () => {
  await row(page, MEETING).click();
  await page.selectOption('#mode', 'rdp');
  assert.equal(await isShown(page, '#rdp-hint'), true);
  for (const id of ['#stretch', '#split', '#privacy']) assert.equal(await isShown(page, id), false);

  await row(page, MAC).click();
  await page.selectOption('#node', 'relay');
  await page.uncheck('#privacy');
  await page.uncheck('#stretch');
  await row(page, MEETING).click();
  assert.equal(await page.inputValue('#mode'), 'rdp');

  // Hold the binding check for a while, so that the start view can be looked at.
  await env.faults({ mode: 'slow', seconds: 6, paths: ['/api/peers'] });
  await page.reload();
  await waitText(page, '#boot-text', /^正在核对这台电脑是否已绑定到你的账号…（已等待 \d+ 秒）$/);
  assert.deepEqual(
    await page.$$eval('.prep.boot .steps li', (items) => items.map((li) => li.className)),
    ['ok', 'ok', 'ok', 'ok', 'ok'],
  );
  assert.equal(await page.$eval('.prep.boot .bar-fill', (el) => el.style.width), '100%');
  await screenshots(page, 'start');
  await env.clearFaults();

  await waitView(page, 'list');
  await waitRows(page, 5);
  assert.deepEqual((await rows(page)).filter((r) => r.sel).map((r) => r.id), [MEETING]);
  assert.equal(await page.inputValue('#mode'), 'rdp');
  assert.equal(await isShown(page, '#rdp-hint'), true);
  assert.equal(await page.inputValue('#node'), 'relay');
  assert.equal(await page.isChecked('#privacy'), false);
  assert.equal(await page.isChecked('#stretch'), false);
  assert.equal(await page.isChecked('#split'), true);
  assert.deepEqual(
    await page.evaluate(() => Object.fromEntries(['selected', `mode:412650991`, 'node', 'privacy', 'stretch', 'split']
      .map((k) => [k, localStorage.getItem(k)]))),
    { selected: MEETING, 'mode:412650991': 'rdp', node: 'relay', privacy: '0', stretch: '0', split: null },
  );
  // The binding was checked once at start, and nobody had to log in again.
  assert.equal(await env.countRequests(/ POST \/api\/login /), 1);
  assert.deepEqual(page.problems, []);
});

async function addressBookAlias(id) {
  const data = JSON.parse(await readFile(join(env.root, 'api-data.json'), 'utf8'));
  const book = JSON.parse(data.address_books.demo);
  return book.peers.find((p) => p.id === id)?.alias;
}

test('renaming a computer saves the trimmed alias, and an empty one gives its name back', TEST, async () => {
  await row(page, FINANCE).click();
  await page.click('#d-rename');
  assert.equal(await isShown(page, '#d-edit'), true);
  assert.equal(await isShown(page, '#d-rename'), false);
  assert.equal(await page.inputValue('#d-input'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'd-input');

  // A failed save keeps the row open with the server's text.
  await env.faults({ mode: 'status500', paths: ['/api/ab'] });
  await page.fill('#d-input', '  三楼绘图机  ');
  await page.click('#d-save');
  await waitText(page, '#list-error', '服务器内部错误');
  assert.equal(await isShown(page, '#d-edit'), true);
  assert.equal(await page.isEnabled('#d-save'), true);
  await env.clearFaults();

  await page.press('#d-input', 'Enter');
  await waitText(page, `#peers > li[data-id="${FINANCE}"] .peer-name`, '三楼绘图机');
  assert.equal(await page.textContent('#d-name'), '三楼绘图机');
  assert.equal(await page.textContent('#d-sub'), '主机名 财务部-电脑 · ID 118459302');
  assert.equal(await isShown(page, '#d-edit'), false);
  assert.equal(await page.textContent('#list-error'), '');
  assert.equal(await addressBookAlias(FINANCE), '三楼绘图机');

  // Escape and the cancel button close the row without saving.
  await row(page, FRONT).click();
  await page.click('#d-rename');
  assert.equal(await page.inputValue('#d-input'), '前台电脑');
  await page.fill('#d-input', 'not saved');
  await page.press('#d-input', 'Escape');
  assert.equal(await isShown(page, '#d-edit'), false);
  await page.click('#d-rename');
  await page.click('#d-cancel');
  assert.equal(await isShown(page, '#d-edit'), false);
  assert.equal(await page.textContent('#d-name'), '前台电脑');

  await row(page, FINANCE).click();
  await page.click('#d-rename');
  assert.equal(await page.inputValue('#d-input'), '三楼绘图机');
  await page.fill('#d-input', '   ');
  await page.click('#d-save');
  await waitText(page, `#peers > li[data-id="${FINANCE}"] .peer-name`, '财务部-电脑');
  assert.equal(await page.textContent('#d-sub'), 'ID 118459302');
  assert.equal(await addressBookAlias(FINANCE) ?? '', '');
  assert.deepEqual(page.problems, []);
});

const option = (toml, key) => new RegExp(`^${key} = (.*)$`, 'm').exec(toml)?.[1];

test('connect starts one RustDesk session in each mode, with the options of the detail area', TEST, async () => {
  const cases = [
    { id: MEETING, mode: 'screen', node: 'auto', stretch: true, split: true, privacy: true,
      want: { mode: 'connect', relay: false, view: '"stretch"', privacy: 'true', split: '"Y"' } },
    { id: MEETING, mode: 'rdp', node: 'relay', stretch: false, split: false, privacy: true,
      want: { mode: 'rdp', relay: true, view: '"adaptive"', privacy: 'false', split: '""' } },
    { id: MAC, mode: null, node: 'relay', stretch: true, split: false, privacy: false,
      want: { mode: 'connect', relay: true, view: '"stretch"', privacy: 'false', split: '""' } },
  ];
  for (const c of cases) {
    await row(page, c.id).click();
    if (c.mode) await page.selectOption('#mode', 'screen');
    await page.setChecked('#stretch', c.stretch);
    await page.setChecked('#split', c.split);
    await page.setChecked('#privacy', c.privacy);
    await page.selectOption('#node', c.node);
    if (c.mode === 'rdp') await page.selectOption('#mode', 'rdp');

    const before = (await env.sessions()).length;
    // A double click on the button still makes one connection.
    await page.dblclick('#d-connect');
    await eventually(async () => (await env.sessions()).length > before, 'a RustDesk session');
    await waitNotBusy(page);
    const sessions = await env.sessions();
    assert.equal(sessions.length, before + 1, JSON.stringify(c));
    const s = sessions.at(-1);
    assert.equal(s.id, c.id);
    assert.equal(s.mode, c.want.mode);
    assert.equal(s.relay, c.want.relay);
    const toml = await env.peerOptions(c.id);
    assert.equal(option(toml, 'view_style'), c.want.view, JSON.stringify(c));
    assert.equal(option(toml, 'privacy_mode'), c.want.privacy, JSON.stringify(c));
    assert.equal(option(toml, 'displays_as_individual_windows'), c.want.split, JSON.stringify(c));
    assert.equal(await page.textContent('#list-error'), '');
  }

  // This computer is never connected to, by double click or Enter; other rows are.
  const local = await localRow();
  await row(page, local.id).dblclick();
  await row(page, local.id).press('Enter');
  const before = (await env.sessions()).length;
  await row(page, FRONT).dblclick();
  await eventually(async () => (await env.sessions()).length > before, 'a RustDesk session');
  await waitNotBusy(page);
  await row(page, FINANCE).press('Enter');
  await eventually(async () => (await env.sessions()).length > before + 1, 'a second RustDesk session');
  await waitNotBusy(page);
  assert.deepEqual((await env.sessions()).slice(before).map((s) => s.id), [FRONT, FINANCE]);
  assert.deepEqual(page.problems, []);
});

// Holds every ensure_rustdesk call, the first step of each connection attempt, until released.
async function holdEnsure() {
  let open;
  const gate = new Promise((resolve) => { open = resolve; });
  const passed = [];
  const hold = { calls: 0 };
  await page.route('**/invoke/ensure_rustdesk', (route) => {
    hold.calls += 1;
    passed.push(gate.then(() => route.continue()));
  });
  hold.release = async () => {
    open();
    await Promise.all(passed);
    await page.unroute('**/invoke/ensure_rustdesk');
  };
  return hold;
}

const busy = (id) => row(page, id).evaluate((li) => li.classList.contains('busy'));

test('a second computer opened while the first connects gets its own session', TEST, async () => {
  // Two computers double-clicked 0.3 s apart.
  let before = (await env.sessions()).length;
  await row(page, FRONT).dblclick();
  await page.waitForTimeout(300);
  await row(page, FINANCE).dblclick();
  await eventually(async () => (await env.sessions()).length >= before + 2, 'two RustDesk sessions');
  await waitNotBusy(page);
  assert.deepEqual((await env.sessions()).slice(before).map((s) => s.id).sort(), [FINANCE, FRONT].sort());

  // The first attempt is still checking RustDesk's settings while the member repeats it
  // (a second double click, Enter held down) and then opens another computer, which is
  // set to Remote Desktop. Each computer gets one session, with its own mode.
  await row(page, MAC).click();
  await page.setChecked('#privacy', true);
  await row(page, MEETING).click();
  await page.selectOption('#mode', 'rdp');
  before = (await env.sessions()).length;
  const hold = await holdEnsure();
  await row(page, MAC).dblclick();
  await row(page, MAC).dblclick();
  await row(page, MAC).focus();
  for (let i = 0; i < 3; i += 1) await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  await row(page, MEETING).dblclick();
  assert.equal(await busy(MAC), true);
  assert.equal(await busy(MEETING), true);
  await eventually(() => hold.calls >= 2, 'both attempts to check RustDesk');
  await hold.release();

  await eventually(async () => (await env.sessions()).length >= before + 2, 'two RustDesk sessions');
  await waitNotBusy(page);
  const sessions = (await env.sessions()).slice(before);
  assert.equal(hold.calls, 2);
  assert.deepEqual(sessions.map((s) => [s.id, s.mode]).sort(), [[MAC, 'connect'], [MEETING, 'rdp']].sort());
  assert.equal(option(await env.peerOptions(MAC), 'privacy_mode'), 'true');
  assert.equal(option(await env.peerOptions(MEETING), 'privacy_mode'), 'false');
  assert.equal(await page.textContent('#list-error'), '');
  assert.deepEqual(page.problems, []);
});

test('a failing list keeps the computers shown and tells why; the next refresh clears it', TEST, async () => {
  await env.faults({ mode: 'status500', paths: ['/api/peers'] });
  await page.click('#refresh-btn');
  await waitText(page, '#list-error', '服务器内部错误');
  assert.equal((await rows(page)).length, 5);
  await env.clearFaults();
  await page.click('#refresh-btn');
  await waitText(page, '#list-error', '');
  await waitRows(page, 5);
  assert.equal(await isShown(page, '#list-view'), true);
});

test('an expired login goes back to the login view with the server text', TEST, async () => {
  await env.expireTokens();
  await page.click('#refresh-btn');
  await waitView(page, 'login');
  await waitText(page, '#login-error', '登录已过期，请重新登录');
  // The old account's computers are gone from the page.
  assert.equal(await page.$$eval('#peers > li', (items) => items.length), 0);

  await page.fill('#password', 'demo1234');
  await page.fill('#username', 'demo');
  await page.click('#login-btn');
  await waitView(page, 'list');
  await waitRows(page, 5);
  assert.equal(await page.textContent('#login-error'), '');
});

test('logging out returns to the login view, and the next start has no saved login', TEST, async () => {
  await page.click('#logout-btn');
  await waitView(page, 'login');
  assert.equal(await page.$$eval('#peers > li', (items) => items.length), 0);

  const checks = await env.countRequests(/ GET \/api\/peers /);
  await page.reload();
  await waitView(page, 'login');
  await waitPrepared(page);
  assert.equal(await page.textContent('#login-error'), '');
  assert.equal(await env.countRequests(/ GET \/api\/peers /), checks);
  assert.deepEqual(page.problems, []);
});
