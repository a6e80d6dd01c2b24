// The tab bar (switching, the version text, the update button) and the log tab: the log
// refreshed every second while a reader who scrolled up keeps their place, clearing,
// copying and the diagnostic report. The page runs on Playwright's fake clock, so the
// copy button's 1.5 seconds are skipped over instead of waited for.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, screenshots } from './support/env.mjs';
import {
  waitView, waitText, waitPrepared, isShown, submitLogin, waitRows, openTab, traceElement, downloadFailure, LONG, TEST,
} from './support/page.mjs';

const VERSION = 'v0.3.24 · 编译于 2026-12-14 13:15';
const CHECK_FAILED = '检查失败，点此重试';
const SECTIONS = { main: '#login-view', mobile: '#mobile', manifest: '#manifest', log: '#debug' };

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open({ clock: true });
  await waitPrepared(page);
});
after(async () => { await env?.stop(); });

const marked = () => page.$$eval('#tabs .tab', (tabs) => tabs.filter((t) => t.classList.contains('on')).map((t) => t.id));
const nativeLog = () => page.evaluate(() => window.quillan.invoke('get_log'));
const logView = () => page.textContent('#dbg-log');

// Where the log view stands: its scroll position and how far that is from its end.
const place = () => page.$eval('#dbg-log', (v) => ({
  top: v.scrollTop,
  gap: v.scrollHeight - v.clientHeight - v.scrollTop,
  room: v.scrollHeight - v.clientHeight,
}));

// Lines arrive in the log: a refresh of the computer list logs the server's answers.
async function moreLines() {
  const shownBefore = await logView();
  await page.evaluate(() => window.quillan.invoke('list_peers'));
  const now = await nativeLog();
  assert.notEqual(now, shownBefore);
  return now;
}

// Waits until the log view shows the given text (the next refresh of the page's own).
async function waitLogShows(text) {
  await page.waitForFunction((t) => document.getElementById('dbg-log').textContent === t, text, LONG);
}

test('each tab button shows its own content alone and carries the mark', TEST, async () => {
  await waitText(page, '#ver', VERSION);
  assert.equal(await page.getAttribute('body', 'data-tab'), 'main');
  assert.deepEqual(await marked(), ['tab-main']);
  for (const name of ['mobile', 'manifest', 'log', 'main']) {
    await openTab(page, name);
    assert.deepEqual(await marked(), [`tab-${name}`]);
    for (const [other, selector] of Object.entries(SECTIONS)) {
      assert.equal(await isShown(page, selector), other === name, `${selector} on the ${name} tab`);
    }
  }
  // The version text stays in the bar on every tab.
  assert.equal(await page.textContent('#ver'), VERSION);
  assert.deepEqual(page.problems, []);
});

test('a failed update check shows on the button; only a check the member asked for alerts', TEST, async () => {
  // The check at load was not asked for: the button says so, the error is its tooltip.
  await waitText(page, '#update', CHECK_FAILED);
  // No update site runs: the download of the build's update address fails.
  const failure = downloadFailure(await page.getAttribute('#update', 'title'));
  assert.equal(failure.prefix, '下载失败：');
  assert.match(failure.host ?? '', /^127\.0\.0\.1:\d+$/);
  assert.deepEqual(page.alerts, []);

  const states = await traceElement(page, '#update');
  await page.click('#update');
  await page.waitForFunction(() => window.__traces['#update'].length >= 3, null, LONG);
  assert.deepEqual(await states(), [CHECK_FAILED, '检查中… [disabled]', CHECK_FAILED]);
  // The second check fails the same way (libcurl's timing in the text aside).
  assert.deepEqual(page.alerts.map(downloadFailure), [failure]);
  assert.deepEqual(downloadFailure(await page.getAttribute('#update', 'title')), failure);
  assert.equal(await page.isEnabled('#update'), true);
  assert.deepEqual(page.problems, []);
});

test('the log view follows new lines at its end and keeps a reader who scrolled up in place', TEST, async () => {
  await submitLogin(page);
  await waitView(page, 'list');
  await waitRows(page, 5);
  // A low window, so that the log is taller than its view.
  await page.setViewportSize({ width: 940, height: 360 });
  await openTab(page, 'log');
  await waitLogShows(await nativeLog());
  for (let i = 0; i < 6 && (await place()).room < 200; i += 1) await waitLogShows(await moreLines());
  assert.ok((await place()).room >= 200, 'the log fills more than its view');
  assert.ok((await place()).gap <= 1, 'the view opens at the end of the log');

  // At the end: new lines scroll into view.
  await waitLogShows(await moreLines());
  assert.ok((await place()).gap <= 1);

  // Scrolled up by more than 20 pixels: the place is kept while lines arrive.
  await page.$eval('#dbg-log', (v) => { v.scrollTop = 40; });
  await waitLogShows(await moreLines());
  assert.equal((await place()).top, 40);
  await screenshots(page, 'log-scrolled-up');

  // Less than 20 pixels from the end still counts as the end.
  await page.$eval('#dbg-log', (v) => { v.scrollTop = v.scrollHeight - v.clientHeight - 12; });
  await waitLogShows(await moreLines());
  assert.ok((await place()).gap <= 1);

  // A reader's place survives a visit to another tab while lines arrive.
  await page.$eval('#dbg-log', (v) => { v.scrollTop = 40; });
  await openTab(page, 'main');
  // The hidden view takes the new lines at the next refresh.
  await waitLogShows(await moreLines());
  await openTab(page, 'log');
  assert.equal((await place()).top, 40);
  // And one who was at the end finds the newest lines.
  await page.$eval('#dbg-log', (v) => { v.scrollTop = v.scrollHeight; });
  await openTab(page, 'main');
  await waitLogShows(await moreLines());
  await openTab(page, 'log');
  assert.ok((await place()).gap <= 1);
  await page.setViewportSize({ width: 940, height: 660 });
  await screenshots(page, 'log');
  assert.deepEqual(page.problems, []);
});

test('the copy button puts the log on the clipboard, or asks for copying by hand', TEST, async () => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  // The clock stands still, so that 1.5 seconds are exactly what the test lets pass.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const shown = await logView();
  assert.notEqual(shown, '');
  await page.click('#dbg-copy');
  await waitText(page, '#dbg-copy', '已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
  await page.clock.runFor(1400);
  assert.equal(await page.textContent('#dbg-copy'), '已复制');
  await page.clock.runFor(200);
  await waitText(page, '#dbg-copy', '复制');

  // A clipboard that refuses.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
  });
  await page.click('#dbg-copy');
  await waitText(page, '#dbg-copy', '请手动选中复制');
  await page.clock.runFor(1600);
  await waitText(page, '#dbg-copy', '复制');
  await page.clock.resume();
  assert.deepEqual(page.problems, []);
});

test('the diagnostic report reaches the view at once; clearing empties it', TEST, async () => {
  // The clock stands still: only the buttons themselves refresh the view.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.click('#dbg-diag');
  await waitText(page, '#dbg-log', /===== 诊断开始 =====[^]*\n\[\+ *\d+\.\ds\] ===== 诊断结束 =====$/);
  const shown = await logView();
  assert.match(shown, /\] 本地保存的登录：用户 demo，令牌 有\n/);
  assert.match(shown, /\] GET \/api\/user\/info → 200 OK\n/);
  assert.equal(await page.isEnabled('#dbg-diag'), true);

  await page.click('#dbg-clear');
  await waitText(page, '#dbg-log', '');
  assert.equal(await nativeLog(), '');
  await page.clock.resume();
  assert.deepEqual(page.alerts.length, 1); // only the check asked for earlier
  assert.deepEqual(page.problems, []);
});
