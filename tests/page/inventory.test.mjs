// The inventory tab: the rows of get_manifest, refreshing, and the one-button cleanup that
// a first click arms for 8 seconds and a second click carries out. The page runs on
// Playwright's fake clock, so the 8 seconds are skipped over instead of waited for. The
// last test cleans up for real, which ends the launcher.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, screenshots } from './support/env.mjs';
import { waitText, waitPrepared, openTab, traceElement, LONG, TEST } from './support/page.mjs';

const READING = '正在读取…';
const CLEAN = '一键清理';
const ARMED = '再点一次确认清理';
const WARNING = '会弹一次权限确认；清理后启动器会关闭，下次打开需要重新安装和设置。';
const PROMPT = '请在弹出的窗口点「是」，清理需要一小会儿。';
const DECLINED = '需要点「是」允许一次，才能清理';
const CLEANED = '已清理完成，启动器即将关闭。下次打开会重新安装和设置。';

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open({ clock: true });
  await waitPrepared(page);
});
after(async () => { await env?.stop(); });

// What get_manifest answers the page: the rows, or the error text.
const nativeManifest = () => page.evaluate(() => window.quillan.invoke('get_manifest').then((items) => ({ items }), (error) => ({ error })));
const cleanupRuns = async () => (await page.evaluate(() => window.quillan.invoke('get_log'))).split('\n').filter((l) => l.includes('开始一键清理')).length;

// The row area as the page shows it: headings as { group }, rows as their four texts.
const shownRows = () => page.$$eval('#mf-list > *', (items) => items.map((el) => (el.classList.contains('mf-group')
  ? { group: el.textContent }
  : {
    name: el.children[0].textContent,
    path: el.querySelector('.mf-path')?.textContent,
    state: el.querySelector('.mf-state')?.textContent,
    note: el.querySelector('.mf-note')?.textContent ?? '',
  })));

// The rows as the page should show them: a heading wherever the group changes.
function expectedRows(items) {
  const out = [];
  let group = null;
  for (const item of items) {
    if (item.group !== group) out.push({ group: item.group });
    group = item.group;
    out.push({ name: item.name, path: item.path, state: item.state, note: item.note });
  }
  return out;
}

async function waitInventoryLoaded() {
  await page.waitForFunction((t) => document.getElementById('mf-list').textContent !== t, READING, LONG);
}

async function checkInventory() {
  const answer = await nativeManifest();
  await waitInventoryLoaded();
  if (answer.error !== undefined) {
    // An error stands alone in the row area.
    assert.equal(await page.textContent('#mf-list'), answer.error);
    assert.equal(await page.$eval('#mf-list', (l) => l.children.length), 0);
  } else {
    assert.deepEqual(await shownRows(), expectedRows(answer.items));
  }
}

const GROUPS = ['启动器', 'RustDesk 用户配置', 'RustDesk 本体', 'RustDesk 服务配置', '系统设置', '其他', '服务器'];

test('the tab shows the inventory, and the refresh button reads it again', TEST, async () => {
  await openTab(page, 'manifest');
  await checkInventory();
  // After a preparation: seventeen rows under seven headings.
  const shown = await shownRows();
  assert.deepEqual(shown.filter((r) => r.group !== undefined).map((r) => r.group), GROUPS);
  assert.equal(shown.filter((r) => r.group === undefined).length, 17);
  assert.equal(await page.locator('.mf-row').count(), 17);
  // A row without a note has no note line.
  const password = page.locator('.mf-row', { hasText: 'RustDesk.toml（访问密码）' });
  assert.equal(await password.locator('.mf-state').textContent(), '含密码');
  assert.equal(await password.locator('.mf-note').count(), 0);
  assert.equal(await page.locator('.mf-note').count(), 16);
  await screenshots(page, 'inventory');

  const list = await traceElement(page, '#mf-list');
  await page.click('#mf-refresh');
  await page.waitForFunction(() => window.__traces['#mf-list'].length >= 3, null, LONG);
  assert.equal((await list())[1], READING);
  await checkInventory();
  assert.deepEqual(page.problems, []);
});

test('a click arms the cleanup for 8 seconds; a click after that only arms it again', TEST, async () => {
  // The clock stands still (until the cleanup tests are done), so that the time between
  // two clicks is exactly what the test lets pass.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.click('#mf-clean');
  assert.equal(await page.textContent('#mf-clean'), ARMED);
  assert.equal(await page.textContent('#mf-msg'), WARNING);
  await page.clock.fastForward(7900);
  assert.equal(await page.textContent('#mf-clean'), ARMED);
  await page.clock.fastForward(200);
  await waitText(page, '#mf-clean', CLEAN);
  assert.equal(await page.textContent('#mf-msg'), '');

  await page.click('#mf-clean');
  assert.equal(await page.textContent('#mf-clean'), ARMED);
  await page.clock.fastForward(8100);
  await waitText(page, '#mf-clean', CLEAN);
  assert.equal(await cleanupRuns(), 0);

  // Leaving the tab disarms too.
  await page.click('#mf-clean');
  await openTab(page, 'log');
  await openTab(page, 'manifest');
  assert.equal(await page.textContent('#mf-clean'), CLEAN);
  assert.equal(await page.textContent('#mf-msg'), '');
  await page.click('#mf-clean');
  assert.equal(await page.textContent('#mf-clean'), ARMED);
  await page.clock.fastForward(8100);
  assert.equal(await cleanupRuns(), 0);
  assert.deepEqual(page.problems, []);
});

test('two clicks within 8 seconds clean up; a declined permission shows its text', TEST, async () => {
  await env.setFault('decline-elevation');
  await waitInventoryLoaded();
  const button = await traceElement(page, '#mf-clean');
  const message = await traceElement(page, '#mf-msg');
  const list = await traceElement(page, '#mf-list');
  await page.click('#mf-clean');
  await page.clock.fastForward(7000);
  await page.click('#mf-clean');
  await waitText(page, '#mf-msg', DECLINED);
  await waitText(page, '#mf-clean', CLEAN);
  assert.deepEqual(await button(), [CLEAN, ARMED, `正在清理… [disabled]`, CLEAN]);
  assert.deepEqual(await message(), ['', WARNING, PROMPT, DECLINED]);
  // The inventory is read again afterwards.
  await waitInventoryLoaded();
  assert.ok((await list()).includes(READING), 'the inventory was read again');
  await checkInventory();
  assert.equal(await cleanupRuns(), 1);
  // The disarm timer of the first click is gone: the message stays.
  await page.clock.fastForward(9000);
  assert.equal(await page.textContent('#mf-msg'), DECLINED);
  await env.clearFault('decline-elevation');
  await page.clock.resume();
  assert.deepEqual(page.problems, []);
});

test('a cleanup that goes through says that the launcher closes, and shows what is left', TEST, async () => {
  const stateRow = page.locator('.mf-row', { hasText: '登录状态文件' }).locator('.mf-state');
  assert.equal(await stateRow.textContent(), '存在');
  await page.click('#mf-clean');
  await page.click('#mf-clean');
  await waitText(page, '#mf-msg', CLEANED);
  await waitText(page, '#mf-clean', CLEAN);
  assert.equal(await page.isEnabled('#mf-clean'), true);
  // The inventory read again after the cleanup: the launcher's own files are gone.
  await page.waitForFunction(() => [...document.querySelectorAll('.mf-row')]
    .find((row) => row.textContent.includes('登录状态文件'))?.querySelector('.mf-state').textContent === '不存在', null, LONG);
  assert.deepEqual(page.problems, []);
});
