'use strict';

// The page's whole logic: start-up, RustDesk preparation with its progress display, login
// with the binding check, the periodic re-check of the binding, the computers tab, and the
// other three tabs (codes for phones, the inventory with its cleanup, the log) with the
// update button.
//
// The native side answers through window.quillan.invoke(command, args), which returns a
// promise for the command's JSON result and rejects with the command's error text. Every
// text that comes from there is put into the page as text (textContent), never as markup;
// the only markup written here are the fixed system drawings built below and the code
// drawings for phones that mobile_qr draws.
const quillan = window.quillan;

function invoke(command, args) {
  try {
    return Promise.resolve(args === undefined ? quillan.invoke(command) : quillan.invoke(command, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// A rejection carries the error text; anything else (a script error of the bridge) is
// shown by its message.
function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ignore = () => {};

// ---------- fixed texts ----------

const PHASE_START = '正在启动…';
const PHASE_SESSION = '正在检查上次的登录…';
const PHASE_BINDING = '正在核对这台电脑是否已绑定到你的账号…';
const PHASE_PREPARE = '正在准备…';
const TEXT_PREPARED = '准备好了，请登录';
const LOST_AT_START = '这台电脑现在不在你的账号下（可能被别的账号登录过），请重新登录一次，把它取回来';
const LOST_LATER = '这台电脑被别的账号登录过了，请重新登录一次，把它取回来';
const NOT_BOUND = '这台电脑还没有绑定到你的账号，别的电脑暂时看不到它。请退出重新登录一次。';
const LOGIN_TEXT = '登录';
const LOGIN_BUSY = '登录中…';
const bindingRoundText = (i) => `正在绑定这台电脑（${i}/2）…`;
const CHECKING_RUSTDESK = '正在检查 RustDesk 设置…';
const RUSTDESK_READY = 'RustDesk 已经设置好了 ✓';
const LOCAL_MARK = '（本机）';
const ROW_TIP = '单击查看，双击连接';
const CONNECT_TEXT = '连接';
const CONNECT_LOCAL = '这是本机，不用连接';
const NEEDS_LOGIN = '重新登录';

// The preparation's five steps: label, start and end percent, expected seconds.
const STEPS = [
  { label: '检查电脑', from: 0, to: 5, expected: 3 },
  { label: '安装 RustDesk', from: 5, to: 65, expected: 50 },
  { label: '启动服务', from: 65, to: 75, expected: 10 },
  { label: '写入服务器设置', from: 75, to: 90, expected: 15 },
  { label: '连接研究室服务器', from: 90, to: 100, expected: 6 },
];

// ---------- local storage (a failing storage reads as empty and keeps nothing) ----------

function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // nothing to keep the choice in: it lasts until the page reloads
  }
}

// ---------- page state ----------

let peerList = [];
let selectedId = storeGet('selected') ?? '';
let isMac = false;
let canStretch = false;
let permStamp = '';
let prepared = false;
let preparing = false;
let phase = PHASE_START;
let waitStart = Date.now();
let step = 0;
let stepStart = Date.now();
let percent = 0;
let fileCount = 0;
let fileTotal = 0;
let fileQueue = [];
let fileSeen = new Set();

// Bumped by every change of view, so that an answer that arrives after the member has
// moved on (logged out, logged in again) does not act on the new view.
let viewGen = 0;

// ---------- views ----------

const VIEWS = ['boot', 'login', 'list'];

function show(name) {
  const wasList = !$('list-view').hidden;
  viewGen += 1;
  for (const view of VIEWS) $(`${view}-view`).hidden = view !== name;
  if (wasList && name !== 'list') leaveList();
  syncWaitTimer();
  peersChanged();
}

// ---------- wait line ----------

let waitTimer = null;

// The wait line ticks only while something shows it: the start view, or a preparation.
function syncWaitTimer() {
  const needed = preparing || !$('boot-view').hidden;
  if (needed && waitTimer === null) waitTimer = setInterval(renderWait, 500);
  if (!needed && waitTimer !== null) {
    clearInterval(waitTimer);
    waitTimer = null;
  }
}

function renderWait() {
  const secs = Math.max(0, Math.floor((Date.now() - waitStart) / 1000));
  if (preparing) renderProgress();
  const text = preparing
    ? `${Math.round(percent)}% · ${phase}（已用 ${secs} 秒）`
    : `${phase}（已等待 ${secs} 秒）`;
  const slow = secs >= (preparing ? 90 : 15);
  if (!$('boot-view').hidden) {
    $('boot-text').textContent = text;
    $('boot-hint').hidden = !slow;
  }
  if (preparing) {
    $('prep-text').textContent = text;
    $('prep-hint').hidden = !slow;
  }
  syncWaitTimer();
}

function setPhase(text, restartClock) {
  phase = text;
  if (restartClock) waitStart = Date.now();
  renderWait();
}

// ---------- preparation progress ----------

const progressBoxes = () => document.querySelectorAll('.prep');
const stepListState = new WeakMap();

function renderProgress(state) {
  const current = STEPS[step];
  const ratio = Math.min(Math.max((Date.now() - stepStart) / 1000 / current.expected, 0), 0.95);
  let target = current.from + (current.to - current.from) * ratio;
  if (step === 1) {
    // While RustDesk is installed, the shown file names move the bar; before the first
    // name, time alone takes it no further than 12 %.
    if (fileCount > 0 && fileTotal > 0) {
      target = current.from + (current.to - current.from) * Math.min(fileCount / fileTotal, 1);
    } else {
      target = Math.min(target, 12);
    }
  }
  percent = state === 'done' ? 100 : Math.max(percent, target);

  const classes = STEPS.map((_, i) => {
    if (state === 'done' || i < step) return 'ok';
    if (i === step) return state === 'fail' ? 'bad' : 'now';
    return '';
  });
  const signature = classes.join(',');
  for (const box of progressBoxes()) {
    box.querySelector('.bar-fill').style.width = `${Math.round(percent)}%`;
    const list = box.querySelector('.steps');
    list.hidden = false;
    if (stepListState.get(list) === signature) continue;
    stepListState.set(list, signature);
    list.replaceChildren(...STEPS.map((s, i) => {
      const item = document.createElement('li');
      item.textContent = s.label;
      if (classes[i]) item.className = classes[i];
      return item;
    }));
  }
}

function setStep(value) {
  if (!Number.isInteger(value) || value < 0 || value >= STEPS.length || value === step) return;
  step = value;
  stepStart = Date.now();
}

function addFiles(files, total) {
  if (typeof total === 'number' && Number.isFinite(total)) fileTotal = total;
  for (const name of files) {
    if (typeof name !== 'string' || fileSeen.has(name)) continue;
    fileSeen.add(name);
    fileQueue.push(name);
  }
}

function showFile(text) {
  for (const box of progressBoxes()) {
    const line = box.querySelector('.file-line');
    line.textContent = text;
    line.hidden = text === '';
  }
}

// Shows queued file names one at a time, so that a poll bringing many names still lets
// each of them pass by.
function fileTick() {
  if (!preparing || step !== 1 || fileQueue.length === 0) return;
  const name = fileQueue.shift();
  fileCount += 1;
  showFile(`(${fileCount}/${fileTotal}) ${name}`);
  renderProgress();
}

function applyStatus(status) {
  if (!status || typeof status !== 'object') return;
  setStep(status.step);
  addFiles(Array.isArray(status.files) ? status.files : [], status.total);
  if (status.step !== 1) showFile('');
  if (typeof status.text === 'string' && status.text !== '' && status.text !== phase) setPhase(status.text, false);
}

let prepGen = 0;
let prepHideTimer = null;

// Runs the preparation of RustDesk once; answers whether it succeeded.
async function prepare() {
  if (preparing) return false;
  const gen = ++prepGen;
  preparing = true;
  prepared = false;
  step = 0;
  stepStart = Date.now();
  percent = 0;
  fileCount = 0;
  fileSeen = new Set();
  fileQueue = [];
  showFile('');

  const box = $('prep');
  const form = $('login-form');
  clearTimeout(prepHideTimer);
  box.hidden = false;
  box.className = 'prep';
  $('prep-retry').hidden = true;
  $('prep-hint').hidden = true;
  form.classList.add('wait');
  setPhase(PHASE_PREPARE, true);

  let polling = false;
  const poll = setInterval(() => {
    if (polling) return;
    polling = true;
    invoke('get_prepare_status').then(
      (status) => { if (gen === prepGen && preparing) applyStatus(status); },
      ignore, // this poll is skipped
    ).finally(() => { polling = false; });
  }, 200);
  const ticker = setInterval(fileTick, 30);

  let failure = null;
  try {
    await invoke('prepare_rustdesk');
  } catch (e) {
    failure = errorText(e);
    // A quick failure may come before the first poll: one last look tells which step it
    // was in, so that the cross lands on that step.
    const last = await Promise.race([invoke('get_prepare_status').catch(ignore), sleep(1000)]);
    if (gen === prepGen && last && typeof last === 'object') setStep(last.step);
  } finally {
    clearInterval(poll);
    clearInterval(ticker);
    preparing = false;
  }

  if (failure === null) {
    prepared = true;
    box.classList.add('done');
    renderProgress('done');
    showFile('');
    $('prep-text').textContent = TEXT_PREPARED;
    $('prep-hint').hidden = true;
    form.classList.remove('wait');
    focusLoginField();
    formIntoView();
    prepHideTimer = setTimeout(() => { if (prepared) box.hidden = true; }, 2500);
  } else {
    box.classList.add('fail');
    renderProgress('fail');
    $('prep-text').textContent = failure;
    $('prep-hint').hidden = false;
    $('prep-retry').hidden = false;
    form.classList.remove('wait');
    focusLoginField();
    if (!$('boot-view').hidden) await toLogin();
    formIntoView();
  }
  syncWaitTimer();
  return failure === null;
}

// ---------- login ----------

// Puts the cursor where typing goes next, unless the member is already typing somewhere.
function focusLoginField() {
  if ($('login-view').hidden || $('login-form').classList.contains('wait')) return;
  const active = document.activeElement;
  if (active && active !== document.body && $('login-view').contains(active)) return;
  ($('username').value ? $('password') : $('username')).focus();
}

// When the form comes back after a preparation, a window too low for the whole view scrolls
// it so that the form, from its first field to its error line, is on screen.
function formIntoView() {
  if ($('login-view').hidden || $('login-form').classList.contains('wait')) return;
  $('login-form').scrollIntoView({ block: 'nearest' });
}

async function toLogin() {
  show('login');
  const field = $('username');
  const typed = field.value;
  let saved = '';
  try {
    const answer = await invoke('saved_username');
    if (typeof answer === 'string') saved = answer;
  } catch {
    // no saved name
  }
  // What the member typed meanwhile stays.
  if (field.value === typed) field.value = saved;
  if (!$('login-form').classList.contains('wait')) {
    ($('username').value ? $('password') : $('username')).focus();
  }
}

async function boundNow() {
  try {
    return (await invoke('check_bound')) === true;
  } catch {
    return false;
  }
}

const asName = (value) => (typeof value === 'string' ? value : String(value ?? ''));

let loggingIn = false;

async function onLoginSubmit(event) {
  event.preventDefault();
  if (loggingIn) return;
  loggingIn = true;
  const button = $('login-btn');
  button.disabled = true;
  button.textContent = LOGIN_BUSY;
  $('login-error').textContent = '';
  const username = $('username').value;
  const password = $('password').value;
  try {
    let name = asName(await invoke('login', { username, password }));
    let bound = await boundNow();
    // The server may take a moment to file this computer under the account.
    for (let round = 1; round <= 2 && !bound; round += 1) {
      button.textContent = bindingRoundText(round);
      await sleep(5000);
      name = asName(await invoke('login', { username, password }));
      bound = await boundNow();
    }
    $('password').value = '';
    await toList(name);
    if (!bound) $('list-error').textContent = NOT_BOUND;
  } catch (e) {
    $('login-error').textContent = errorText(e);
  } finally {
    button.disabled = false;
    button.textContent = LOGIN_TEXT;
    loggingIn = false;
  }
}

async function onLogout() {
  const button = $('logout-btn');
  if (button.disabled) return;
  button.disabled = true;
  try {
    await invoke('logout');
  } catch (e) {
    $('list-error').textContent = errorText(e);
    return;
  } finally {
    button.disabled = false;
  }
  await toLogin();
}

// ---------- list view ----------

// Timers that belong to the list view; leaving the view clears them.
const listTimers = new Set();

function listTimeout(fn, ms) {
  const handle = setTimeout(() => {
    listTimers.delete(handle);
    fn();
  }, ms);
  listTimers.add(handle);
  return handle;
}

let statusTimer = null;

function setStatus(text, clearAfterMs) {
  if (statusTimer !== null) {
    clearTimeout(statusTimer);
    listTimers.delete(statusTimer);
    statusTimer = null;
  }
  $('status').textContent = text;
  if (clearAfterMs) statusTimer = listTimeout(() => { statusTimer = null; $('status').textContent = ''; }, clearAfterMs);
}

// What the list view held belongs to the account that was logged in: gone with the view.
function leaveList() {
  for (const handle of listTimers) clearTimeout(handle);
  listTimers.clear();
  statusTimer = null;
  connecting = new Map();
  busyMarks = new Map();
  peerList = [];
  $('peers').replaceChildren();
  $('empty').hidden = true;
  $('status').textContent = '';
  $('list-error').textContent = '';
  $('d-connect').classList.remove('busy');
  renderDetail();
}

async function toList(name) {
  showPermCard();
  loadPlatform();
  const display = asName(name);
  $('who').textContent = display;
  $('avatar').textContent = (Array.from(display)[0] ?? 'Q').toUpperCase();
  show('list');
  const gen = viewGen;
  const ok = await setupRustdesk();
  if (gen !== viewGen) return;
  const setupError = ok ? '' : $('list-error').textContent;
  loadPeers();
  // Loading the list clears the error line; a failed check of RustDesk stays in view.
  if (setupError) $('list-error').textContent = setupError;
}

async function setupRustdesk() {
  setStatus(CHECKING_RUSTDESK);
  try {
    const answer = await invoke('ensure_rustdesk');
    if (answer === true) setStatus(RUSTDESK_READY, 4000);
    else setStatus('');
    return true;
  } catch (e) {
    setStatus('');
    $('list-error').textContent = errorText(e);
    return false;
  }
}

function asPeer(entry) {
  if (!entry || typeof entry !== 'object' || typeof entry.id !== 'string' || entry.id === '') return null;
  const text = (value) => (typeof value === 'string' ? value : '');
  return {
    id: entry.id,
    name: text(entry.name),
    os: text(entry.os),
    note: text(entry.note),
    alias: text(entry.alias),
    local: entry.local === true,
  };
}

let peersGen = 0;

async function loadPeers() {
  const gen = ++peersGen;
  const view = viewGen;
  $('list-error').textContent = '';
  let answer;
  try {
    answer = await invoke('list_peers');
  } catch (e) {
    if (gen !== peersGen || view !== viewGen) return;
    const text = errorText(e);
    $('list-error').textContent = text;
    if (text.includes(NEEDS_LOGIN)) {
      await toLogin();
      $('login-error').textContent = text;
    }
    return;
  }
  if (gen !== peersGen || view !== viewGen) return;
  peerList = Array.isArray(answer) ? answer.map(asPeer).filter(Boolean) : [];
  if (!peerList.some((p) => p.id === selectedId)) selectedId = peerList.length ? peerList[0].id : '';
  renderPeers();
}

function peerName(peer) {
  return [peer.alias, peer.note, peer.name, peer.id].find((t) => t) ?? '';
}

function osBadge(os) {
  const lower = String(os ?? '').toLowerCase();
  if (lower.includes('mac')) return 'Mac';
  if (lower.includes('win')) return 'Win';
  if (lower.includes('linux')) return 'Linux';
  return 'PC';
}

// ---------- system drawings (fixed markup, 24 by 24, in the current text colour) ----------

const SVG_NS = 'http://www.w3.org/2000/svg';

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function osDrawing(kind) {
  const svg = svgElement('svg', { viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false' });
  if (kind === 'Win') {
    svg.setAttribute('fill', 'currentColor');
    for (const [x, y] of [[3, 3], [12.5, 3], [3, 12.5], [12.5, 12.5]]) {
      svg.append(svgElement('rect', { x, y, width: 8.5, height: 8.5, rx: 1.6 }));
    }
    return svg;
  }
  for (const [key, value] of Object.entries({
    fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
  })) svg.setAttribute(key, String(value));
  if (kind === 'Mac') {
    // The looped command key: a square whose corners run out into four loops.
    svg.append(svgElement('path', {
      d: 'M15 6v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3',
    }));
  } else {
    // A monitor on a stand.
    svg.append(svgElement('rect', { x: 2, y: 3, width: 20, height: 14, rx: 2 }));
    svg.append(svgElement('path', { d: 'M8 21h8M12 17v4' }));
  }
  return svg;
}

function fillBadge(element, kind) {
  element.dataset.os = kind;
  element.title = kind;
  element.replaceChildren(osDrawing(kind));
}

// ---------- list and detail ----------

// A name from outside, kept apart from the text around it: right-to-left letters or
// direction marks in it cannot reorder the fixed words next to it.
function isolated(text) {
  const element = document.createElement('bdi');
  element.textContent = text;
  return element;
}

const selectedPeer = () => peerList.find((p) => p.id === selectedId) ?? null;
const peerById = (id) => peerList.find((p) => p.id === id) ?? null;

function peerRow(peer) {
  const row = document.createElement('li');
  row.className = peer.id === selectedId ? 'peer sel' : 'peer';
  row.tabIndex = 0;
  row.title = ROW_TIP;
  row.dataset.id = peer.id;
  const badge = document.createElement('div');
  badge.className = 'os';
  fillBadge(badge, osBadge(peer.os));
  const name = document.createElement('div');
  name.className = 'peer-name';
  name.append(isolated(peerName(peer)));
  if (peer.local) name.append(LOCAL_MARK);
  const sub = document.createElement('div');
  sub.className = 'peer-sub';
  sub.textContent = peer.id;
  row.append(badge, name, sub);
  row.addEventListener('click', () => selectPeer(peer.id));
  row.addEventListener('dblclick', () => connectTo(peer.id, row));
  row.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.repeat) return;
    event.preventDefault();
    connectTo(peer.id, row);
  });
  return row;
}

function renderPeers() {
  $('peers').replaceChildren(...peerList.map(peerRow));
  $('empty').hidden = peerList.length !== 0;
  renderDetail();
  peersChanged();
}

// Selecting marks the rows in place, so that the two clicks of a double click land on
// the same row.
function selectPeer(id) {
  selectedId = id;
  storeSet('selected', id);
  for (const row of $('peers').children) row.classList.toggle('sel', row.dataset.id === id);
  renderDetail();
}

function renderDetail() {
  const peer = selectedPeer();
  closeRename();
  if (!peer) {
    $('detail-empty').hidden = false;
    $('detail-body').hidden = true;
    renderMode();
    return;
  }
  $('detail-empty').hidden = true;
  $('detail-body').hidden = false;
  fillBadge($('d-os'), osBadge(peer.os));
  const display = peerName(peer);
  const heading = $('d-name');
  heading.replaceChildren(isolated(display));
  if (peer.local) heading.append(LOCAL_MARK);
  heading.title = heading.textContent;
  const sub = $('d-sub');
  sub.replaceChildren();
  if (peer.name && peer.name !== display) sub.append('主机名 ', isolated(peer.name), ' · ');
  sub.append('ID ', isolated(peer.id));
  const connect = $('d-connect');
  connect.disabled = peer.local;
  connect.textContent = peer.local ? CONNECT_LOCAL : CONNECT_TEXT;
  renderMode();
}

const optionLabel = (id) => $(id).closest('label');

function rdpPossible() {
  const peer = selectedPeer();
  return !isMac && peer !== null && !peer.local && osBadge(peer.os) === 'Win';
}

function useRdp() {
  return rdpPossible() && $('mode').value === 'rdp';
}

function renderMode() {
  const peer = selectedPeer();
  $('mode-row').hidden = !rdpPossible();
  $('mode').value = peer && storeGet(`mode:${peer.id}`) === 'rdp' ? 'rdp' : 'screen';
  const rdp = useRdp();
  $('rdp-hint').hidden = !rdp;
  optionLabel('stretch').hidden = !(canStretch && !rdp);
  optionLabel('split').hidden = rdp;
  optionLabel('privacy').hidden = rdp;
}

async function loadPlatform() {
  const [mac, stretch] = await Promise.all([
    invoke('is_mac').then((v) => v === true, () => false),
    invoke('can_stretch').then((v) => v === true, () => false),
  ]);
  isMac = mac;
  canStretch = stretch;
  renderMode();
}

// ---------- connecting ----------

// The attempts in progress, one for each computer, each until its busy mark goes: a second
// start for the same computer meanwhile (the second click of a double click, Enter held
// down) is dropped, while a start for another computer runs beside it.
let connecting = new Map();
// How many attempts each marked row or button carries: the connect button may start one
// for one computer and, after another is selected, one for that one.
let busyMarks = new Map();

function markBusy(element) {
  busyMarks.set(element, (busyMarks.get(element) ?? 0) + 1);
  element.classList.add('busy');
}

function unmarkBusy(element) {
  const left = (busyMarks.get(element) ?? 1) - 1;
  if (left > 0) {
    busyMarks.set(element, left);
    return;
  }
  busyMarks.delete(element);
  element.classList.remove('busy');
}

// The options for a connection to one computer, read from the detail area when it is
// called. The route and the check boxes are the same for every computer; Remote Desktop,
// and with it the privacy box, belongs to the computer: when another one has been
// selected since the attempt began, its own stored mode counts.
function connectOptions(id) {
  let rdp;
  if (id === selectedId) {
    rdp = useRdp();
  } else {
    const peer = peerById(id);
    rdp = !isMac && peer !== null && !peer.local && osBadge(peer.os) === 'Win' && storeGet(`mode:${id}`) === 'rdp';
  }
  return {
    id,
    relay: $('node').value === 'relay',
    stretch: canStretch && $('stretch').checked,
    rdp,
    split: $('split').checked,
    privacy: !rdp && $('privacy').checked,
  };
}

async function connectTo(id, starter) {
  if (!id) return;
  const peer = peerById(id);
  if (peer && peer.local) return;
  if (connecting.has(id)) return;
  const attempt = {};
  const attempts = connecting;
  attempts.set(id, attempt);
  markBusy(starter);
  $('list-error').textContent = '';
  const current = () => connecting === attempts && attempts.get(id) === attempt;
  try {
    if (!(await setupRustdesk())) return;
    await invoke('connect', connectOptions(id));
  } catch (e) {
    if (current()) $('list-error').textContent = errorText(e);
  } finally {
    if (current()) {
      listTimeout(() => {
        unmarkBusy(starter);
        attempts.delete(id);
      }, 1500);
    }
  }
}

// ---------- renaming ----------

let renameId = null;
let renameAttempt = null;

function openRename() {
  const peer = selectedPeer();
  if (!peer) return;
  renameId = peer.id;
  renameAttempt = {};
  $('d-input').value = peer.alias;
  $('d-save').disabled = false;
  $('d-edit').hidden = false;
  $('d-rename').hidden = true;
  $('d-input').focus();
}

function closeRename() {
  renameId = null;
  renameAttempt = null;
  $('d-edit').hidden = true;
  $('d-rename').hidden = false;
}

async function saveRename() {
  if (renameId === null || $('d-save').disabled) return;
  const id = renameId;
  const attempt = renameAttempt;
  const alias = $('d-input').value.trim();
  $('d-save').disabled = true;
  $('list-error').textContent = '';
  try {
    await invoke('rename_peer', { id, alias });
    const peer = peerById(id);
    if (peer) peer.alias = alias;
    renderPeers();
  } catch (e) {
    if (renameAttempt === attempt) $('list-error').textContent = errorText(e);
  } finally {
    if (renameAttempt === attempt) $('d-save').disabled = false;
  }
}

// ---------- Mac permission card (never shown on Windows) ----------

async function showPermCard() {
  const mac = await invoke('is_mac').then((v) => v === true, () => false);
  const stamp = await invoke('perm_stamp').then((v) => (typeof v === 'string' ? v : ''), () => '');
  permStamp = stamp;
  $('mac-perm').hidden = !(mac && storeGet('macPerm') !== stamp);
}

function closePermCard() {
  storeSet('macPerm', permStamp);
  $('mac-perm').hidden = true;
}

// ---------- the binding's periodic re-check ----------

let recheckRunning = false;

async function recheckBinding() {
  if (recheckRunning || $('list-view').hidden || document.body.getAttribute('data-tab') !== 'main') return;
  recheckRunning = true;
  const view = viewGen;
  try {
    let bound;
    try {
      bound = await invoke('check_bound');
    } catch {
      return; // no answer: the member stays logged in
    }
    if (bound !== false || view !== viewGen) return;
    await invoke('logout').catch(ignore);
    await toLogin();
    $('login-error').textContent = LOST_LATER;
  } finally {
    recheckRunning = false;
  }
}

// ---------- tabs ----------

const TABS = ['main', 'mobile', 'manifest', 'log'];

const shownTab = () => document.body.getAttribute('data-tab');

function setTab(name) {
  if (!TABS.includes(name)) return;
  const left = shownTab();
  if (left === 'log') noteLogPlace();
  document.body.setAttribute('data-tab', name);
  for (const tab of TABS) $(`tab-${tab}`).classList.toggle('on', tab === name);
  // The connection code carries the access password: it never stays behind another tab.
  if (name === 'mobile') loadMobile();
  else clearConnectCode();
  if (left === 'manifest' && name !== 'manifest') disarmCleanup();
  if (name === 'log') {
    restoreLogPlace();
    refreshLog();
  } else if (name === 'manifest') {
    loadManifest();
  }
}

// ---------- mobile tab ----------

const NEEDS_LIST = '先在「电脑」页登录，这里才能选电脑。';

// Puts one code drawing of mobile_qr into its area. The drawing is the one piece of markup
// the page takes from the native side; it is parsed as an SVG document on its own and only
// an svg element is taken over.
function putCode(area, markup) {
  area.replaceChildren();
  if (typeof markup !== 'string') return;
  const parsed = new DOMParser().parseFromString(markup, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.namespaceURI !== SVG_NS || root.localName !== 'svg') return;
  if (root.getElementsByTagName('parsererror').length) return;
  area.append(document.importNode(root, true));
}

// Bumped whenever the connection code goes, so that a code still on its way never lands.
let connectCodeGen = 0;

function clearConnectCode() {
  connectCodeGen += 1;
  $('qr-connect').replaceChildren();
}

let setupCodeGen = 0;

function loadMobile() {
  const gen = ++setupCodeGen;
  invoke('mobile_qr', { id: '' }).then(
    (markup) => { if (gen === setupCodeGen) putCode($('qr-setup'), markup); },
    () => { if (gen === setupCodeGen) $('qr-setup').replaceChildren(); },
  );

  fillPeerChoice(selectedId);
  clearConnectCode();
}

// Computers can be chosen only from the list the computers tab shows. `preferred` is
// chosen when it is offered.
function fillPeerChoice(preferred) {
  const offered = $('list-view').hidden ? [] : peerList;
  const choice = $('qr-peer');
  choice.replaceChildren(...offered.map((peer) => {
    const option = document.createElement('option');
    option.value = peer.id;
    option.textContent = peerName(peer);
    return option;
  }));
  if (offered.some((peer) => peer.id === preferred)) choice.value = preferred;
  $('qr-show').disabled = offered.length === 0;
  $('qr-msg').textContent = offered.length === 0 ? NEEDS_LIST : '';
}

// The list changed (loaded, or gone with its view) while the mobile tab is shown: the
// choice follows it, keeping the computer chosen when it is still there.
function peersChanged() {
  if (shownTab() !== 'mobile') return;
  const before = $('qr-peer').value;
  fillPeerChoice(before || selectedId);
  if ($('qr-peer').value !== before) clearConnectCode();
}

async function showConnectCode() {
  const id = $('qr-peer').value;
  if (!id) return;
  clearConnectCode();
  const gen = connectCodeGen;
  let markup = null;
  try {
    markup = await invoke('mobile_qr', { id });
  } catch {
    markup = null; // the area stays empty
  }
  if (gen !== connectCodeGen || shownTab() !== 'mobile') return;
  putCode($('qr-connect'), markup);
  // The code lands below the button, often below the window's lower edge: bring it up.
  $('qr-connect').firstElementChild?.scrollIntoView({ block: 'nearest' });
}

// ---------- inventory tab ----------

const READING = '正在读取…';
const CLEAN_TEXT = '一键清理';
const CLEAN_ARMED = '再点一次确认清理';
const CLEAN_WARNING = '会弹一次权限确认；清理后启动器会关闭，下次打开需要重新安装和设置。';
const CLEAN_BUSY = '正在清理…';
const CLEAN_PROMPT = '请在弹出的窗口点「是」，清理需要一小会儿。';
const CLEAN_ARM_MS = 8000;

const asText = (value) => (typeof value === 'string' ? value : '');

function manifestCell(className, text) {
  const cell = document.createElement('div');
  if (className) cell.className = className;
  cell.append(isolated(text));
  return cell;
}

let manifestGen = 0;

async function loadManifest() {
  const gen = ++manifestGen;
  const list = $('mf-list');
  list.textContent = READING;
  let items;
  try {
    items = await invoke('get_manifest');
  } catch (e) {
    if (gen === manifestGen) list.textContent = errorText(e);
    return;
  }
  if (gen !== manifestGen) return;
  const parts = [];
  let group = null;
  for (const item of Array.isArray(items) ? items : []) {
    if (!item || typeof item !== 'object') continue;
    const itemGroup = asText(item.group);
    if (group === null || itemGroup !== group) {
      const heading = document.createElement('div');
      heading.className = 'mf-group';
      heading.append(isolated(itemGroup));
      parts.push(heading);
      group = itemGroup;
    }
    const row = document.createElement('div');
    row.className = 'mf-row';
    row.append(
      manifestCell('', asText(item.name)),
      manifestCell('mf-path', asText(item.path)),
      manifestCell('mf-state', asText(item.state)),
    );
    const note = asText(item.note);
    if (note !== '') row.append(manifestCell('mf-note', note));
    parts.push(row);
  }
  list.replaceChildren(...parts);
}

// The cleanup button is armed by a first click and carries out the cleanup on a second one
// within 8 seconds. Leaving the tab disarms it, so that a click on coming back only arms.
let cleanupTimer = null;
let cleaning = false;

function disarmCleanup() {
  if (cleanupTimer === null) return;
  clearTimeout(cleanupTimer);
  cleanupTimer = null;
  $('mf-clean').textContent = CLEAN_TEXT;
  $('mf-msg').textContent = '';
}

async function onCleanupClick() {
  const button = $('mf-clean');
  const message = $('mf-msg');
  if (cleaning) return;
  if (cleanupTimer === null) {
    button.textContent = CLEAN_ARMED;
    message.textContent = CLEAN_WARNING;
    cleanupTimer = setTimeout(disarmCleanup, CLEAN_ARM_MS);
    return;
  }
  disarmCleanup();
  cleaning = true;
  button.disabled = true;
  button.textContent = CLEAN_BUSY;
  message.textContent = CLEAN_PROMPT;
  try {
    message.textContent = asText(await invoke('cleanup_all'));
  } catch (e) {
    message.textContent = errorText(e);
  } finally {
    button.disabled = false;
    button.textContent = CLEAN_TEXT;
    cleaning = false;
    loadManifest();
  }
}

// ---------- log tab ----------

const COPY_TEXT = '复制';
const COPY_DONE = '已复制';
const COPY_BY_HAND = '请手动选中复制';

// Whether the reader follows the end of the log, and where they stopped when they do not.
// Kept apart from the view itself because a hidden view has no scroll position to measure.
let logFollows = true;
let logPlace = 0;

function logAtEnd(view) {
  return view.scrollTop + view.clientHeight >= view.scrollHeight - 20;
}

// Measured only while the view is shown: on scrolling, and just before the tab is left.
function noteLogPlace() {
  const view = $('dbg-log');
  logFollows = logAtEnd(view);
  logPlace = view.scrollTop;
}

function onLogScroll() {
  if (shownTab() === 'log') noteLogPlace();
}

function restoreLogPlace() {
  const view = $('dbg-log');
  view.scrollTop = logFollows ? view.scrollHeight : logPlace;
}

// Requests are numbered so that an answer overtaken by a later one (the refresh after
// clearing, say) is not put in after it.
let logAsked = 0;
let logShownAnswer = 0;

async function refreshLog() {
  const number = ++logAsked;
  let text;
  try {
    text = await invoke('get_log');
  } catch {
    return; // the view keeps what it shows
  }
  if (typeof text !== 'string' || number < logShownAnswer) return;
  logShownAnswer = number;
  const view = $('dbg-log');
  if (text === view.textContent) return;
  const shown = shownTab() === 'log';
  const follow = shown ? logAtEnd(view) : logFollows;
  view.textContent = text;
  if (follow) view.scrollTop = view.scrollHeight;
  if (shown) {
    logFollows = follow;
    logPlace = view.scrollTop;
  }
}

async function onDiagnose() {
  await invoke('diagnose').catch(ignore);
  await refreshLog();
}

async function onClearLog() {
  await invoke('clear_log').catch(ignore);
  await refreshLog();
}

let copyTimer = null;

async function onCopyLog() {
  const button = $('dbg-copy');
  let copied = false;
  try {
    await navigator.clipboard.writeText($('dbg-log').textContent);
    copied = true;
  } catch {
    copied = false; // no clipboard, or it refused
  }
  button.textContent = copied ? COPY_DONE : COPY_BY_HAND;
  clearTimeout(copyTimer);
  copyTimer = setTimeout(() => {
    copyTimer = null;
    button.textContent = COPY_TEXT;
  }, 1500);
}

// ---------- update button ----------

const UPDATE_CHECKING = '检查中…';
const UPDATE_CURRENT = '已是最新';
const UPDATE_FAILED = '检查失败，点此重试';
const UPDATE_DOWNLOADING = '正在下载…';
const updateTo = (version) => `更新到 ${version}`;
const latestTip = (version) => `最新版本 ${version}，点一下重新检查`;
const UPDATE_PERIOD_MS = 30 * 60 * 1000;

let offered = null; // the version on offer, or null
let updating = false; // a check or an installation runs

async function checkUpdate(asked) {
  if (updating) return;
  updating = true;
  const button = $('update');
  button.disabled = true;
  if (asked) button.textContent = UPDATE_CHECKING;
  try {
    const answer = await invoke('check_update');
    const version = answer && typeof answer === 'object' ? asText(answer.version) : '';
    const newer = Boolean(answer && typeof answer === 'object' && answer.newer === true);
    offered = newer ? version : null;
    button.textContent = newer ? updateTo(version) : UPDATE_CURRENT;
    button.title = latestTip(version);
  } catch (e) {
    const text = errorText(e);
    offered = null;
    button.textContent = UPDATE_FAILED;
    button.title = text;
    if (asked) window.alert(text);
  } finally {
    button.disabled = false;
    updating = false;
  }
}

async function installUpdate() {
  if (updating || offered === null) return;
  updating = true;
  const button = $('update');
  button.disabled = true;
  button.textContent = UPDATE_DOWNLOADING;
  try {
    await invoke('install_update');
    // The launcher ends and the new version starts.
  } catch (e) {
    window.alert(errorText(e));
    button.textContent = updateTo(offered);
  } finally {
    button.disabled = false;
    updating = false;
  }
}

function onUpdateClick() {
  if (offered !== null) installUpdate();
  else checkUpdate(true);
}

// ---------- start ----------

async function start() {
  show('boot');
  setPhase(PHASE_SESSION, true);
  let name = null;
  try {
    name = await invoke('restore_session');
  } catch {
    name = null;
  }
  if (typeof name !== 'string' || name === '') {
    toLogin();
    prepare();
    return;
  }
  if (!(await prepare())) return;
  setPhase(PHASE_BINDING, false);
  let bound;
  try {
    bound = await invoke('check_bound');
  } catch {
    bound = undefined;
  }
  if (bound === false) {
    await invoke('logout').catch(ignore);
    await toLogin();
    $('login-error').textContent = LOST_AT_START;
    return;
  }
  toList(name);
}

function restoreChoices() {
  $('node').value = storeGet('node') === 'relay' ? 'relay' : 'auto';
  for (const id of ['split', 'privacy']) {
    const stored = storeGet(id);
    $(id).checked = stored === null || stored === '1';
  }
  $('stretch').checked = storeGet('stretch') !== '0';
}

function wire() {
  $('login-form').addEventListener('submit', onLoginSubmit);
  $('prep-retry').addEventListener('click', () => { prepare(); });
  $('logout-btn').addEventListener('click', onLogout);
  $('refresh-btn').addEventListener('click', () => { loadPeers(); });
  $('d-connect').addEventListener('click', (event) => {
    if (selectedId) connectTo(selectedId, event.currentTarget);
  });
  $('d-rename').addEventListener('click', openRename);
  $('d-save').addEventListener('click', saveRename);
  $('d-cancel').addEventListener('click', closeRename);
  $('d-input').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      saveRename();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeRename();
    }
  });
  $('mode').addEventListener('change', () => {
    const peer = selectedPeer();
    if (peer) storeSet(`mode:${peer.id}`, $('mode').value === 'rdp' ? 'rdp' : 'screen');
    renderMode();
  });
  $('node').addEventListener('change', () => storeSet('node', $('node').value === 'relay' ? 'relay' : 'auto'));
  for (const id of ['stretch', 'split', 'privacy']) {
    $(id).addEventListener('change', () => storeSet(id, $(id).checked ? '1' : '0'));
  }
  for (const button of $('mac-perm').querySelectorAll('[data-pane]')) {
    button.addEventListener('click', () => { invoke('open_privacy', { pane: button.dataset.pane }).catch(ignore); });
  }
  $('perm-done').addEventListener('click', () => {
    invoke('restart_mac_service').catch(ignore);
    closePermCard();
  });
  $('perm-skip').addEventListener('click', closePermCard);

  for (const tab of TABS) $(`tab-${tab}`).addEventListener('click', () => setTab(tab));
  $('qr-peer').addEventListener('change', clearConnectCode);
  $('qr-show').addEventListener('click', showConnectCode);
  $('mf-refresh').addEventListener('click', () => { loadManifest(); });
  $('mf-clean').addEventListener('click', onCleanupClick);
  $('dbg-log').addEventListener('scroll', onLogScroll, { passive: true });
  $('dbg-diag').addEventListener('click', onDiagnose);
  $('dbg-clear').addEventListener('click', onClearLog);
  $('dbg-copy').addEventListener('click', onCopyLog);
  $('update').addEventListener('click', onUpdateClick);
}

invoke('app_info').then(
  (text) => { $('ver').textContent = text == null ? '' : String(text); },
  ignore, // the version label simply stays empty
);

restoreChoices();
wire();
renderMode();
loadPlatform();
setInterval(recheckBinding, 90000);
setInterval(refreshLog, 1000);
checkUpdate(false);
setInterval(() => checkUpdate(false), UPDATE_PERIOD_MS);
start();
