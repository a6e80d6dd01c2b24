// Names, notes, aliases and the account name come from the server and from other people's
// computers: markup, quotes, very long names and right-to-left text must show as plain
// text and leave the layout alone, also at the window's smallest size.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, screenshots } from './support/env.mjs';
import { waitView, waitText, waitPrepared, submitLogin, rows, waitRows, row, openTab, TEST } from './support/page.mjs';

// The account's login name, which the server answers as the name shown for the account.
const DISPLAY_NAME = '<img src=x onerror="window.__pwned=\'account\'">"&\'';
const DEVICES = [
  { id: '500000001', hostname: '<script>window.__pwned="host"</script>', os: 'Linux', note: '' },
  { id: '500000002', hostname: 'QUOTES', os: 'Windows 11', note: '"引号" \'apos\' & <b>粗体</b>' },
  { id: '500000003', hostname: 'W'.repeat(300), os: 'macOS 14', note: '' },
  { id: '500000004', hostname: '很长的电脑名字'.repeat(40), os: 'windows', note: '' },
  { id: '500000005', hostname: '\u202Eevil.exe\u202C مرحبا بالعالم שלום עולם', os: '', note: '' },
  { id: '500000006', hostname: 'ALIASED', os: 'Windows 10', note: '' },
];
const ALIAS = '<img src=x onerror="window.__pwned=\'alias\'"> 🙂 <i>别名</i>';
const EXPECTED_NAMES = {
  500000001: DEVICES[0].hostname,
  500000002: DEVICES[1].note,
  500000003: DEVICES[2].hostname,
  500000004: DEVICES[3].hostname,
  500000005: DEVICES[4].hostname,
  500000006: ALIAS,
};

let env;
let page;
before(async () => {
  env = await startEnv({
    shapeData(data) {
      data.accounts[0].name = DISPLAY_NAME;
      data.devices = DEVICES.map((d) => ({ ...d, uuid: '', username: 'x', account: DISPLAY_NAME }));
      data.address_books = { [DISPLAY_NAME]: JSON.stringify({ tags: [], peers: [{ id: '500000006', alias: ALIAS }] }) };
      return data;
    },
  });
  page = await env.open({ width: 760, height: 520 });
  await waitPrepared(page);
  await submitLogin(page, DISPLAY_NAME);
  await waitView(page, 'list');
  await waitRows(page, DEVICES.length + 1);
});
after(async () => { await env?.stop(); });

// Elements the page itself makes in the list and the detail; anything else came in as markup.
function foreignElements() {
  const own = new Set(['LI', 'DIV', 'BDI', 'svg', 'rect', 'path', 'H2', 'BUTTON', 'INPUT', 'LABEL', 'SELECT', 'OPTION']);
  const found = [];
  for (const root of ['peers', 'detail-body', 'who', 'avatar', 'list-error', 'status']) {
    for (const el of document.getElementById(root).querySelectorAll('*')) if (!own.has(el.tagName)) found.push(el.outerHTML);
  }
  return found;
}

// Horizontal overflow anywhere it would show: the page, the side bar, each row, the detail.
function overflow() {
  const problems = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth) problems.push(`page ${doc.scrollWidth} > ${doc.clientWidth}`);
  const side = document.querySelector('.sidebar').getBoundingClientRect();
  if (Math.round(side.width) !== 300) problems.push(`side bar ${side.width}`);
  const list = document.getElementById('peers');
  if (list.scrollWidth > list.clientWidth) problems.push(`list ${list.scrollWidth} > ${list.clientWidth}`);
  for (const name of document.querySelectorAll('.peer-name')) {
    const box = name.getBoundingClientRect();
    if (box.width > 190.5 || box.right > side.right) problems.push(`row name ${box.width} at ${box.right}`);
  }
  const detail = document.querySelector('.detail');
  if (detail.scrollWidth > detail.clientWidth) problems.push(`detail ${detail.scrollWidth} > ${detail.clientWidth}`);
  const area = detail.getBoundingClientRect();
  for (const id of ['d-name', 'd-sub', 'detail-body']) {
    const box = document.getElementById(id).getBoundingClientRect();
    if (box.left < area.left - 0.5 || box.right > area.right + 0.5) problems.push(`${id} ${box.left}..${box.right}`);
  }
  if (document.getElementById('detail-body').getBoundingClientRect().width > 420.5) problems.push('detail body too wide');
  return problems;
}

test('outside texts show as text, in the list, the detail and the account block', TEST, async () => {
  assert.equal(await page.textContent('#who'), DISPLAY_NAME);
  assert.equal(await page.textContent('#avatar'), '<');
  const shown = Object.fromEntries((await rows(page)).map((r) => [r.id, r.name]));
  for (const [id, name] of Object.entries(EXPECTED_NAMES)) assert.equal(shown[id], name, id);
  // System kinds: Linux and everything unknown share the monitor drawing.
  const kinds = Object.fromEntries((await rows(page)).map((r) => [r.id, r.os]));
  assert.deepEqual(
    ['500000001', '500000002', '500000003', '500000004', '500000005', '500000006'].map((id) => kinds[id]),
    ['Linux', 'Win', 'Mac', 'Win', 'PC', 'Win'],
  );
  const drawing = (id) => page.$eval(`#peers > li[data-id="${id}"] .os`, (el) => el.innerHTML);
  assert.equal(await drawing('500000001'), await drawing('500000005'));
  assert.notEqual(await drawing('500000001'), await drawing('500000002'));
  assert.notEqual(await drawing('500000001'), await drawing('500000003'));

  for (const id of Object.keys(EXPECTED_NAMES)) {
    await row(page, id).click();
    assert.equal(await page.textContent('#d-name'), EXPECTED_NAMES[id]);
    assert.deepEqual(await page.evaluate(overflow), [], `with ${id} selected`);
  }
  await row(page, '500000002').click();
  assert.equal(await page.textContent('#d-sub'), '主机名 QUOTES · ID 500000002');
  await row(page, '500000006').click();
  assert.equal(await page.textContent('#d-sub'), '主机名 ALIASED · ID 500000006');

  await row(page, '500000003').click();
  await screenshots(page, 'list-long-names');
  assert.deepEqual(await page.evaluate(foreignElements), []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.problems, []);
});

test('a new name typed with markup is saved and shown as typed', TEST, async () => {
  const typed = '<i>三楼</i> & "绘图机" \u202E';
  await row(page, '500000002').click();
  await page.click('#d-rename');
  await page.fill('#d-input', typed);
  await page.press('#d-input', 'Enter');
  await waitText(page, '#peers > li[data-id="500000002"] .peer-name', typed.trim());
  assert.equal(await page.textContent('#d-name'), typed.trim());
  assert.deepEqual(await page.evaluate(overflow), []);
  assert.deepEqual(await page.evaluate(foreignElements), []);
  assert.deepEqual(page.problems, []);
});

test('the mobile tab offers the computers under the same names, as text', TEST, async () => {
  const listed = await rows(page);
  await openTab(page, 'mobile');
  const offered = await page.$$eval('#qr-peer option', (options) => options.map((o) => [o.value, o.textContent]));
  assert.deepEqual(offered, listed.map((r) => [r.id, r.name.replace(/（本机）$/, '')]));
  assert.equal(Object.fromEntries(offered)['500000001'], DEVICES[0].hostname);
  assert.equal(await page.$$eval('#qr-peer option *', (inside) => inside.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await openTab(page, 'main');
  assert.deepEqual(page.problems, []);
});
