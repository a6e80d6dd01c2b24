// The mobile tab: the setup code, the choice of a computer from the list, the connection
// code behind its button, and the rule that the connection code (it carries the access
// password) never stays on the page once the tab is left or the choice changes.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, screenshots } from './support/env.mjs';
import { waitView, waitPrepared, submitLogin, rows, waitRows, row, openTab, LONG, TEST } from './support/page.mjs';

const NEEDS_LIST = '先在「电脑」页登录，这里才能选电脑。';
const FRONT = '209337514'; // alias 前台电脑
const MEETING = '412650991';

// Settings of this machine's launcher that the codes carry.
const SETTINGS = {
  server_host: 'rd.lab.example',
  server_key: 'Zm9vYmFyYmF6+/0123456789abcdefghijklmnopqrs=',
  connection_password: 'Ab3dEf6hIj9kLm2n',
};

// The setup code's text: the server settings as JSON, in URL-safe base64, reversed.
function setupText(apiBase) {
  const json = JSON.stringify({ api: apiBase, host: SETTINGS.server_host, key: SETTINGS.server_key, relay: SETTINGS.server_host });
  const base64 = Buffer.from(json, 'utf8').toString('base64').replaceAll('+', '-').replaceAll('/', '_');
  return `config=${[...base64].reverse().join('')}`;
}

const connectText = (id) => `rustdesk://connect/${id}?password=${SETTINGS.connection_password}`;

let env;
let page;
before(async () => {
  env = await startEnv({ settings: SETTINGS });
  page = await env.open();
  await waitPrepared(page);
});
after(async () => { await env?.stop(); });

const choice = () => page.$$eval('#qr-peer option', (options) => options.map((o) => ({ id: o.value, name: o.textContent, chosen: o.selected })));
const drawings = (selector) => page.$eval(selector, (area) => area.children.length);

test('before login the tab offers no computer, with the show button off and the hint', TEST, async () => {
  await openTab(page, 'mobile');
  assert.deepEqual(await choice(), []);
  assert.equal(await page.isEnabled('#qr-show'), false);
  assert.equal(await page.textContent('#qr-msg'), NEEDS_LIST);
  assert.equal(await drawings('#qr-connect'), 0);
  // The setup code needs no login.
  const code = page.locator('#qr-setup > svg');
  await code.waitFor(LONG);
  assert.equal(await env.readCode(code), setupText(env.apiUrl));
  assert.deepEqual(await code.evaluate((svg) => [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height]), [220, 220]);
  await screenshots(page, 'mobile-before-login');
  assert.deepEqual(page.problems, []);
});

test('after login the choice lists the computers by their names, the selected one chosen', TEST, async () => {
  await openTab(page, 'main');
  await submitLogin(page);
  await waitView(page, 'list');
  await waitRows(page, 5);
  await row(page, FRONT).click();
  const list = await rows(page);

  await openTab(page, 'mobile');
  assert.deepEqual(await choice(), list.map((r) => ({ id: r.id, name: r.name.replace(/（本机）$/, ''), chosen: r.id === FRONT })));
  assert.equal(await page.isEnabled('#qr-show'), true);
  assert.equal(await page.textContent('#qr-msg'), '');
  assert.equal(await drawings('#qr-connect'), 0);

  // The show button draws the chosen computer's connection code.
  await page.selectOption('#qr-peer', MEETING);
  await page.click('#qr-show');
  const code = page.locator('#qr-connect > svg');
  await code.waitFor(LONG);
  assert.equal(await env.readCode(code), connectText(MEETING));
  assert.equal(await env.readCode(page.locator('#qr-setup > svg')), setupText(env.apiUrl));
  await screenshots(page, 'mobile');
  // The access password the code carries is never logged.
  assert.equal((await page.evaluate(() => window.quillan.invoke('get_log'))).includes(SETTINGS.connection_password), false);
  assert.deepEqual(page.problems, []);
});

// Presses the show button and waits for the code.
async function showCode() {
  await page.click('#qr-show');
  await page.locator('#qr-connect > svg').waitFor(LONG);
}

test('leaving the tab drops the connection code; coming back shows none until asked', TEST, async () => {
  for (const other of ['main', 'manifest', 'log']) {
    await openTab(page, 'mobile');
    await showCode();
    await openTab(page, other);
    assert.equal(await drawings('#qr-connect'), 0, `after the ${other} tab`);
    await openTab(page, 'mobile');
    assert.equal(await drawings('#qr-connect'), 0);
  }
  // Another choice drops it too.
  await showCode();
  await page.selectOption('#qr-peer', FRONT);
  assert.equal(await drawings('#qr-connect'), 0);

  // A code still on its way when the tab is left never lands.
  let release;
  const held = new Promise((r) => { release = r; });
  const isConnectCode = (request) => request.url().endsWith('/invoke/mobile_qr') && !(request.postData() ?? '').includes('"id":""');
  await page.route('**/invoke/mobile_qr', async (route) => {
    if (isConnectCode(route.request())) await held;
    await route.continue();
  });
  await page.click('#qr-show');
  await openTab(page, 'log');
  await openTab(page, 'mobile');
  const answered = page.waitForResponse((response) => isConnectCode(response.request()));
  release();
  await answered;
  await page.unroute('**/invoke/mobile_qr');
  await page.waitForTimeout(100);
  assert.equal(await drawings('#qr-connect'), 0);
  assert.deepEqual(page.problems, []);
});

test('a saved login that opens the list while the tab is shown fills the choice', TEST, async () => {
  await page.reload();
  await openTab(page, 'mobile');
  await page.waitForFunction(() => document.querySelectorAll('#qr-peer option').length === 5, null, LONG);
  assert.equal(await page.inputValue('#qr-peer'), FRONT);
  assert.equal(await page.isEnabled('#qr-show'), true);
  assert.equal(await page.textContent('#qr-msg'), '');
  assert.equal(await page.isVisible('#list-view'), false);
  await showCode();
  assert.equal(await env.readCode(page.locator('#qr-connect > svg')), connectText(FRONT));
  assert.deepEqual(page.problems, []);
});
