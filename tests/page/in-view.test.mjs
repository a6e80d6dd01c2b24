// What the member needs next is on screen, at the window's default size and at its minimum
// size: after a declined preparation the failure, the retry button, the login button and the
// login error line; after "显示连接码" the connection code. At the default size the login
// view fits without scrolling in the states that show the progress box and the form together.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, screenshots } from './support/env.mjs';
import { waitView, submitLogin, row, openTab, LONG, TEST } from './support/page.mjs';

const SIZES = [[940, 660], [760, 520]];
const FRONT = '209337514';

let env;
before(async () => {
  env = await startEnv();
  await env.setFault('decline-elevation');
});
after(async () => { await env?.stop(); });

// Given to every page: where an element lies, and whether all of it is inside the window and
// inside every box around it that clips (the scrolling views); whether the login view shows
// all it holds without scrolling.
function definePlacement() {
  window.__loginViewFits = () => {
    const view = document.getElementById('login-view');
    return view.scrollHeight <= view.clientHeight;
  };
  window.__placement = (el) => {
    const r = el.getBoundingClientRect();
    let shown = r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
    for (let box = el.parentElement; box; box = box.parentElement) {
      if (getComputedStyle(box).overflowY === 'visible') continue;
      const b = box.getBoundingClientRect();
      shown &&= r.top >= b.top && r.bottom <= b.bottom;
    }
    return { top: Math.round(r.top), bottom: Math.round(r.bottom), shown };
  };
}
const open = (options = {}) => env.open({ init: definePlacement, ...options });
const placement = (page, selector) => page.$eval(selector, (el) => window.__placement(el));

const assertPlaced = (where, selector, what) =>
  assert.ok(where.shown, `${what}: ${selector} at ${where.top}–${where.bottom} px is out of view`);

async function assertInView(page, selectors, what) {
  for (const selector of selectors) assertPlaced(await placement(page, selector), selector, what);
}

const loginViewFits = (page) => page.evaluate(() => window.__loginViewFits());

const FAILED_VIEW = ['#prep-text', '#prep-retry', '#login-btn', '#login-error'];

async function waitFailed(page) {
  await waitView(page, 'login');
  await page.waitForFunction(() => document.getElementById('prep').classList.contains('fail'), null, LONG);
}

for (const [width, height] of SIZES) {
  test(`${width}×${height}: after a declined preparation the failure and the login form are in view`, TEST, async () => {
    const page = await open({ width, height });
    await waitFailed(page);
    await assertInView(page, FAILED_VIEW, 'after the failure');
    if (width === 940) assert.equal(await loginViewFits(page), true, 'the login view scrolls');

    // A login that fails puts its error under the button, in view. The form is filled and
    // sent by script: Playwright's own typing and clicking would scroll the fields into view.
    await page.evaluate(() => {
      document.getElementById('username').value = 'demo';
      document.getElementById('password').value = 'not-the-password';
      document.getElementById('login-form').requestSubmit();
    });
    await page.waitForFunction(() => document.getElementById('login-error').textContent !== '', null, LONG);
    await assertInView(page, FAILED_VIEW, 'after a failed login');
    if (width === 940) assert.equal(await loginViewFits(page), true, 'the login view scrolls');
    await screenshots(page, 'login-failed-in-view', { sizes: [[width, height]] });
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
}

test('940×660: a preparation that ends well leaves the box and the form in view together', TEST, async () => {
  const page = await open();
  await waitFailed(page);
  await env.clearFault('decline-elevation');
  await page.click('#prep-retry');
  // Looked at in the frame the success shows in: 2.5 s later the box makes way for the form.
  const ready = await page.waitForFunction(() => {
    if (document.getElementById('prep-text').textContent !== '准备好了，请登录') return false;
    return {
      fits: window.__loginViewFits(),
      placed: Object.fromEntries(['#prep-text', '#login-btn', '#login-error']
        .map((selector) => [selector, window.__placement(document.querySelector(selector))])),
    };
  }, null, LONG).then((handle) => handle.jsonValue());
  assert.equal(ready.fits, true, 'the login view scrolls');
  for (const [selector, where] of Object.entries(ready.placed)) assertPlaced(where, selector, 'after the preparation');
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test('the connection code is brought into view when it is drawn, at both sizes', TEST, async () => {
  const page = await open();
  await waitView(page, 'login');
  await submitLogin(page);
  await waitView(page, 'list');
  await row(page, FRONT).waitFor(LONG);
  await openTab(page, 'mobile');
  await page.selectOption('#qr-peer', FRONT);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.$eval('#mobile', (section) => { section.scrollTop = 0; });
    await page.click('#qr-show');
    await page.locator('#qr-connect > svg').waitFor(LONG);
    await assertInView(page, ['#qr-connect > svg'], `${width}×${height}`);
    await screenshots(page, 'mobile-code-in-view', { sizes: [[width, height]] });
  }
  assert.deepEqual(page.problems, []);
});
