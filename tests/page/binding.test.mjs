// Login with its binding rounds, the binding re-check every 90 seconds and the binding
// check at start. The page runs on Playwright's fake clock, so the 5-second waits between
// binding rounds and the 90-second checks are skipped over instead of waited for.
//
// The stand-in server binds this computer at every login; with the fault "wrong_types" on
// /api/peers, the list comes back without any usable entry, so the binding check answers
// false: this computer is not (or no longer) found under the account.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, eventually } from './support/env.mjs';
import { waitView, waitText, waitPrepared, isShown, submitLogin, rows, waitRows, LONG, TEST } from './support/page.mjs';

const NOT_BOUND = '这台电脑还没有绑定到你的账号，别的电脑暂时看不到它。请退出重新登录一次。';
const LOST_LATER = '这台电脑被别的账号登录过了，请重新登录一次，把它取回来';
const LOST_AT_START = '这台电脑现在不在你的账号下（可能被别的账号登录过），请重新登录一次，把它取回来';
const NOT_FOUND = { mode: 'wrong_types', paths: ['/api/peers'] };

let env;
let page;
before(async () => {
  env = await startEnv();
  page = await env.open({ clock: true });
  await waitPrepared(page);
});
after(async () => { await env?.stop(); });

const logins = () => env.countRequests(/ POST \/api\/login /);
const peerRequests = () => env.countRequests(/ GET \/api\/peers /);

test('a wrong password is shown on the login view and the form can be used again', TEST, async () => {
  await submitLogin(page, 'demo', 'wrong');
  await waitText(page, '#login-error', '用户名或密码错误');
  assert.equal(await isShown(page, '#login-view'), true);
  assert.equal(await page.textContent('#login-btn'), '登录');
  assert.equal(await page.isEnabled('#login-btn'), true);
});

test('a binding that never shows up: two more login rounds, then the list with a warning', TEST, async () => {
  await env.faults(NOT_FOUND);
  const before = await logins();
  await submitLogin(page);
  await waitText(page, '#login-btn', '正在绑定这台电脑（1/2）…');
  assert.equal(await page.isEnabled('#login-btn'), false);
  await page.clock.fastForward(5000);
  await waitText(page, '#login-btn', '正在绑定这台电脑（2/2）…');
  await page.clock.fastForward(5000);
  await waitView(page, 'list');
  await waitText(page, '#list-error', NOT_BOUND);
  assert.equal(await logins(), before + 3);
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await page.textContent('#login-btn'), '登录');
  // Without usable entries the list is empty and nothing is selected.
  await page.locator('#empty').waitFor(LONG);
  assert.equal(await isShown(page, '#detail-empty'), true);
  assert.equal(await page.textContent('#list-error'), NOT_BOUND);

  await env.clearFaults();
  await page.click('#refresh-btn');
  await waitRows(page, 5);
  assert.equal(await page.textContent('#list-error'), '');
  assert.equal(await isShown(page, '#empty'), false);
  assert.deepEqual(page.problems, []);
});

test('a binding that shows up in the first extra round opens the list without a warning', TEST, async () => {
  await page.click('#logout-btn');
  await waitView(page, 'login');
  // The account field gets the saved name (what the server called the account).
  await page.waitForFunction(() => document.getElementById('username').value === 'demo', null, LONG);
  await env.faults(NOT_FOUND);
  const before = await logins();
  await submitLogin(page);
  await waitText(page, '#login-btn', '正在绑定这台电脑（1/2）…');
  await env.clearFaults();
  await page.clock.fastForward(5000);
  await waitView(page, 'list');
  await waitRows(page, 5);
  assert.equal(await logins(), before + 2);
  assert.equal(await page.textContent('#list-error'), '');
});

test('the 90-second check waits for the computers tab and logs out once the binding is gone', TEST, async () => {
  const before = await peerRequests();
  // On another tab nothing is checked.
  await page.evaluate(() => document.body.setAttribute('data-tab', 'log'));
  await page.clock.fastForward(90000);
  await page.evaluate(() => document.body.setAttribute('data-tab', 'main'));
  // Back on the computers tab, a binding that holds changes nothing.
  await page.clock.fastForward(90000);
  await eventually(async () => (await peerRequests()) > before, 'a binding check');
  assert.equal(await peerRequests(), before + 1);
  assert.equal(await isShown(page, '#list-view'), true);

  await env.faults(NOT_FOUND);
  // The server has answered the check above, but the page may still be taking the answer
  // in (on a busy machine), and a check never starts while one runs: the clock moves on
  // by 90 seconds until a check has found the binding gone.
  await eventually(async () => {
    if (await page.$eval('#login-view', (view) => !view.hidden)) return true;
    await page.clock.fastForward(90000);
    return false;
  }, 'the check that finds the binding gone');
  await waitText(page, '#login-error', LOST_LATER);
  assert.equal(await page.$$eval('#peers > li', (items) => items.length), 0);
  await env.clearFaults();
  assert.deepEqual(page.problems, []);
});

test('a saved login whose computer is gone from the account starts on the login view', TEST, async () => {
  await submitLogin(page);
  await waitView(page, 'list');
  await waitRows(page, 5);

  await env.faults(NOT_FOUND);
  await page.reload();
  await waitView(page, 'login');
  await waitText(page, '#login-error', LOST_AT_START);
  await env.clearFaults();
  assert.deepEqual(await rows(page), []);

  // That logged the member out: the next start asks for a login without checking anything.
  const checks = await peerRequests();
  await page.reload();
  await waitPrepared(page);
  assert.equal(await page.textContent('#login-error'), '');
  assert.equal(await peerRequests(), checks);
  assert.deepEqual(page.problems, []);
});
