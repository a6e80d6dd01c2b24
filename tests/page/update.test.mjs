// The update button against the stand-in update site over HTTPS: the check at load, the
// offer, a failed installation, the check every 30 minutes and a site that is down. The
// page runs on Playwright's fake clock, so the 30 minutes are skipped over instead of
// waited for. No installation here goes through: it would replace the test host itself.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, sha256Hex, eventually } from './support/env.mjs';
import { waitText, waitPrepared, traceElement, downloadFailure, LONG, TEST } from './support/page.mjs';

const CHECK = '检查更新';
const OFFER = '更新到 0.3.25';
const CURRENT = '已是最新';
const FAILED = '检查失败，点此重试';
const CHECKING = '检查中…';
const DOWNLOADING = '正在下载…';
const INCOMPLETE = '下载的文件不完整，请再试一次';
const HALF_HOUR = 30 * 60 * 1000;
const PACKAGE = 'quillan-0.3.25.exe';

// Every text the update button shows, from the first paint on.
function traceUpdateButton() {
  window.__updateTexts = [];
  const snap = () => {
    const button = document.getElementById('update');
    if (!button || button.textContent === '') return;
    const texts = window.__updateTexts;
    if (texts[texts.length - 1] !== button.textContent) texts.push(button.textContent);
  };
  new MutationObserver(snap).observe(document, { subtree: true, childList: true, characterData: true });
}

let env;
let page;
before(async () => {
  env = await startEnv({ updateSite: true });
  // On offer: 0.3.25, whose package on the site does not match the signed digest.
  await env.site.put(`d/${PACKAGE}`, 'not the package that was signed');
  await env.site.put('latest.json', env.signer.manifest({
    version: '0.3.25',
    files: { windows: { name: PACKAGE, sha256: sha256Hex('the package that was signed') } },
  }));
  page = await env.open({ clock: true, init: traceUpdateButton });
  await waitPrepared(page);
});
after(async () => { await env?.stop(); });

const manifestRequests = async () => (await env.site.requests()).filter((l) => l.includes('GET /latest.json')).length;

test('the check at load offers the newer version, without an alert', TEST, async () => {
  await waitText(page, '#update', OFFER);
  assert.deepEqual(await page.evaluate(() => window.__updateTexts), [CHECK, OFFER]);
  assert.equal(await page.getAttribute('#update', 'title'), '最新版本 0.3.25，点一下重新检查');
  assert.equal(await page.isEnabled('#update'), true);
  assert.equal(await manifestRequests(), 1);
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.problems, []);
});

test('a click installs; a failed installation alerts and offers the version again', TEST, async () => {
  // The package arrives slowly: meanwhile the half-hourly check comes and does nothing.
  // (10 s: on a busy machine the steps below take a few seconds.)
  await env.site.faults({ mode: 'stall', seconds: 10, paths: [`/d/${PACKAGE}`] });
  const states = await traceElement(page, '#update');
  const checks = await manifestRequests();
  await page.click('#update');
  await waitText(page, '#update', `${DOWNLOADING}`);
  assert.equal(await page.isEnabled('#update'), false);
  // The installation reads the manifest afresh before it asks for the package.
  await eventually(async () => (await manifestRequests()) === checks + 1, 'the installation\'s manifest request');
  await page.clock.fastForward(HALF_HOUR);
  await waitText(page, '#update', OFFER);
  assert.deepEqual(await states(), [OFFER, `${DOWNLOADING} [disabled]`, OFFER]);
  assert.deepEqual(page.alerts, [INCOMPLETE]);
  assert.equal(await manifestRequests(), checks + 1);
  await env.site.faults({ mode: 'none' });
  assert.deepEqual(page.problems, []);
});

test('a version no longer newer shows as current, every 30 minutes and on a click', TEST, async () => {
  await env.site.put('latest.json', env.signer.manifest({ version: '0.3.24', files: {} }));
  await page.clock.fastForward(HALF_HOUR);
  await waitText(page, '#update', CURRENT);
  assert.equal(await page.getAttribute('#update', 'title'), '最新版本 0.3.24，点一下重新检查');

  const states = await traceElement(page, '#update');
  await page.click('#update');
  await page.waitForFunction(() => window.__traces['#update'].length >= 3, null, LONG);
  assert.deepEqual(await states(), [CURRENT, `${CHECKING} [disabled]`, CURRENT]);
  assert.equal(page.alerts.length, 1);
  assert.deepEqual(page.problems, []);
});

test('a site that is down: the button says so with the error as tooltip; alerts only when asked', TEST, async () => {
  await env.site.stop();
  await page.clock.fastForward(HALF_HOUR);
  await waitText(page, '#update', FAILED);
  const failure = { prefix: '下载失败：', host: env.site.host };
  assert.deepEqual(downloadFailure(await page.getAttribute('#update', 'title')), failure);
  assert.equal(page.alerts.length, 1);

  const states = await traceElement(page, '#update');
  await page.click('#update');
  await page.waitForFunction(() => window.__traces['#update'].length >= 3, null, LONG);
  assert.deepEqual(await states(), [FAILED, `${CHECKING} [disabled]`, FAILED]);
  // libcurl's timing in the text aside, the alert tells the same failure.
  assert.deepEqual(page.alerts.slice(1).map(downloadFailure), [failure]);
  assert.deepEqual(downloadFailure(await page.getAttribute('#update', 'title')), failure);
  assert.equal(await page.isEnabled('#update'), true);
  assert.deepEqual(page.problems, []);
});
