// A preparation that fails because the member declined the elevation prompt: the error in
// the progress box, the retry button, a login that still works, a saved login whose
// preparation fails (no binding check then), and the retry once the prompt is accepted.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, screenshots } from './support/env.mjs';
import { waitView, waitPrepared, isShown, submitLogin, waitRows, LONG, TEST } from './support/page.mjs';

const DECLINED = '需要点「是」允许一次，才能完成安装，请点重试';
const HINT = '等待时间比较长，请切换到上方的「日志」页签，看看卡在哪一步。';

let env;
let page;
before(async () => {
  env = await startEnv();
  await env.setFault('decline-elevation');
});
after(async () => { await env?.stop(); });

async function expectFailedBox() {
  await page.waitForFunction(() => document.getElementById('prep').classList.contains('fail'), null, LONG);
  assert.equal(await page.textContent('#prep-text'), DECLINED);
  assert.equal(await page.getAttribute('#prep', 'class'), 'prep fail');
  assert.deepEqual(
    await page.$$eval('#prep .steps li', (items) => items.map((li) => li.className)),
    ['ok', 'bad', '', '', ''],
  );
  assert.equal(await isShown(page, '#prep-retry'), true);
  assert.equal(await isShown(page, '#prep-hint'), true);
  assert.equal(await page.textContent('#prep-hint'), HINT);
  assert.equal(await isShown(page, '#login-form'), true);
}

test('a declined elevation shows its text, the retry button, and leaves the login usable', TEST, async () => {
  page = await env.open();
  await waitView(page, 'login');
  await expectFailedBox();
  await screenshots(page, 'login-failed');

  await submitLogin(page);
  await waitView(page, 'list');
  await waitRows(page, 4);
  assert.deepEqual(page.problems, []);
});

test('a saved login whose preparation fails ends on the login view without a binding check', TEST, async () => {
  const checksBefore = await env.countRequests(/ GET \/api\/peers /);
  await page.reload();
  await waitView(page, 'login');
  await expectFailedBox();
  // The saved account name (the display name the server gave) is filled in, and the
  // password is next.
  assert.equal(await page.inputValue('#username'), 'demo');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal(await page.textContent('#login-error'), '');
  assert.equal(await env.countRequests(/ GET \/api\/peers /), checksBefore);
});

test('retry prepares RustDesk once the elevation is accepted', TEST, async () => {
  await env.clearFault('decline-elevation');
  // The click and the look at its result in one go: on a busy machine the preparation could
  // be over before a second look. A file name passing by is noted when it shows.
  const atOnce = await page.evaluate(() => {
    const line = document.querySelector('#prep .file-line');
    window.__fileShown = false;
    new MutationObserver(() => {
      if (/^\(\d+\/104\) \S/.test(line.textContent) && !line.hidden) window.__fileShown = true;
    }).observe(line, { childList: true, characterData: true, subtree: true, attributes: true });
    document.getElementById('prep-retry').click();
    const shown = (id) => document.getElementById(id).checkVisibility();
    return {
      cls: document.getElementById('prep').className,
      retry: shown('prep-retry'), hint: shown('prep-hint'), form: shown('login-form'),
      text: document.getElementById('prep-text').textContent,
    };
  });
  // At once: a fresh preparation, the failure and the retry button gone, the form waiting.
  assert.deepEqual({ ...atOnce, text: undefined }, { cls: 'prep', retry: false, hint: false, form: false, text: undefined });
  assert.match(atOnce.text, /^\d+% · /);

  await waitPrepared(page);
  assert.equal(await page.evaluate(() => window.__fileShown), true, 'no file name passed by');
  assert.equal(await page.getAttribute('#prep', 'class'), 'prep done');
  assert.equal(await page.$eval('#prep .bar-fill', (el) => el.style.width), '100%');
  assert.equal(await isShown(page, '#login-form'), true);
  assert.equal(await isShown(page, '#prep-retry'), false);
  assert.deepEqual(page.problems, []);
});
