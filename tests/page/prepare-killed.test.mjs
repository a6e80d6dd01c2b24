// A preparation whose elevated setup dies half-way (killed with RustDesk's installer while
// it lays out files) shows the text of a failed setup, not the one of a declined prompt,
// and the retry finishes the installation.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv } from './support/env.mjs';
import { isShown, waitPrepared, LONG, TEST } from './support/page.mjs';

const FAILED = 'RustDesk 安装/设置失败，请点重试；还不行请联系管理员';

let env;
before(async () => {
  env = await startEnv();
  await env.setFault('rustdesk-install-ends-caller');
});
after(async () => { await env?.stop(); });

test('a setup killed while installing shows the failed-setup text, and the retry finishes it', TEST, async () => {
  const page = await env.open();
  await page.waitForFunction(() => document.getElementById('prep').classList.contains('fail'), null, LONG);
  assert.equal(await page.textContent('#prep-text'), FAILED);
  assert.equal(await isShown(page, '#prep-retry'), true);

  await env.clearFault('rustdesk-install-ends-caller');
  await page.click('#prep-retry');
  await waitPrepared(page);
  assert.equal(await page.getAttribute('#prep', 'class'), 'prep done');
  assert.deepEqual(page.problems, []);
});
