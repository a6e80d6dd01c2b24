// Self-update of the Windows page host (quillan-page-host.exe under Wine) against the
// stand-in update site (the Linux build's, run natively) at https://localhost:PORT with its
// test authority, through tinyproxy as the proxy of the user's Internet Settings in the Wine
// registry. The launcher lies read-only in a folder whose name holds Chinese characters and
// a space. Run by scripts/test-windows, which makes the Wine prefix and the display;
// QUILLAN_WINDOWS_BIN names the Windows build's bin folder, QUILLAN_BIN_DIR the Linux one's.
//
// Schannel (the Windows build's TLS) matches a certificate's names only against a host name
// when a CA file is given, so the site is reached as localhost, never as 127.0.0.1.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, mkdir, readFile, writeFile, chmod, stat, readdir, rm } from 'node:fs/promises';
import { openSync, closeSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BIN_DIR, updateSigner, sha256Hex, eventually, firstLineMatching } from '../support/env.mjs';

const run = promisify(execFile);
const WINDOWS_BIN = process.env.QUILLAN_WINDOWS_BIN;
const TEST = { timeout: 300000 };
const INTERNET_SETTINGS = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings';
const PACKAGE = 'quillan-0.3.25.exe';
const OFFER = { version: '0.3.25', newer: true };

// A path of this machine as Wine's programs see it, on drive Z:.
const windowsPath = (path) => 'Z:' + path.replaceAll('/', '\\');

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  child.kill('SIGTERM');
  await ended;
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const accepts = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

// tinyproxy in the foreground on a free port with a configuration of the test's own, every
// connection in its log. It takes no port 0: a port is picked first, and another one tried
// when tinyproxy cannot bind it.
async function startProxy(dir) {
  await mkdir(dir, { recursive: true });
  const config = join(dir, 'tinyproxy.conf');
  const log = join(dir, 'tinyproxy.log');
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freePort();
    await writeFile(config, `Port ${port}\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nLogLevel Connect\nLogFile "${log}"\n`);
    const child = spawn('tinyproxy', ['-d', '-c', config], { stdio: 'ignore' });
    const deadline = Date.now() + 30000;
    while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) {
      if (await accepts(port)) return { child, port, log: () => readFile(log, 'utf8').catch(() => '') };
      await new Promise((r) => setTimeout(r, 50));
    }
    await stop(child);
  }
  throw new Error('tinyproxy did not start');
}

// The stand-in update site serving `root` with the certificate `name` of `certs`, on a free port.
async function startSite(root, certs, name) {
  await mkdir(join(root, 'd'), { recursive: true });
  const log = join(root, `site-${name}.log`);
  const logFd = openSync(log, 'w');
  const child = spawn(join(BIN_DIR, 'sim', 'quillan-update-site'),
    ['serve', '--root', root, '--cert', join(certs, `${name}.pem`), '--key', join(certs, `${name}.key`), '--port', '0'],
    { stdio: ['ignore', 'pipe', logFd] });
  closeSync(logFd);
  const [, port] = await firstLineMatching(child, /^listening on https:\/\/127\.0\.0\.1:(\d+)/, 'the update site', 120000);
  return { child, port, requests: () => readFile(log, 'utf8') };
}

const wineReg = (...args) => run('wine', ['reg', ...args]);

let root, state, app, exe, certs, site, otherSite, proxy, host, signer, hostBytes, probeBytes;
const oldFile = () => exe.replace(/\.exe$/, '.old');
const newFile = () => exe.replace(/\.exe$/, '.new');
const mark = () => `${exe}.ran`;

// Wine shows a file as read-only (FILE_ATTRIBUTE_READONLY) exactly when it has no write
// permission here.
const isReadOnly = async (path) => ((await stat(path)).mode & 0o222) === 0;
const makeReadOnly = (path) => chmod(path, 0o444);
const tunnels = async () =>
  (await proxy.log()).split('\n').filter((l) => l.includes(`CONNECT localhost:${site.port} `)).length;

async function writeSettings(updateBase) {
  await writeFile(join(state, 'settings.json'), JSON.stringify({
    update_base: updateBase,
    update_public_key: signer.publicKeyHex,
    update_ca_file: windowsPath(join(certs, 'ca.pem')),
  }));
}

// The Windows page host started from `exe`, on a free port of its own choosing.
async function startHost() {
  const errors = openSync(join(root, 'page-host.log'), 'a');
  const child = spawn('wine', [exe, '--port', '0'], {
    env: { ...process.env, QUILLAN_TEST_STATE_DIR: windowsPath(state) },
    stdio: ['ignore', 'pipe', errors],
  });
  closeSync(errors);
  const [, port] = await firstLineMatching(child, /^listening on http:\/\/127\.0\.0\.1:(\d+)/, 'the Windows page host', 120000);
  child.url = `http://127.0.0.1:${port}/`;
  return child;
}

// A command of the page, as the page calls it: its status and JSON answer; status 0 when the
// host ended without answering.
async function invoke(child, command) {
  try {
    const res = await fetch(child.url + 'invoke/' + command, { method: 'POST', body: '{}' });
    return { status: res.status, value: await res.json() };
  } catch {
    return { status: 0 };
  }
}

before(async () => {
  assert.ok(WINDOWS_BIN, 'QUILLAN_WINDOWS_BIN names the Windows build (scripts/test-windows sets it)');
  root = await mkdtemp(join(tmpdir(), 'quillan-wine-update-'));
  state = join(root, 'state');
  app = join(root, '更新 测试', '程序 文件夹');
  exe = join(app, '启动器 Quillan.exe');
  certs = join(root, 'certs');
  await mkdir(state, { recursive: true });
  await mkdir(app, { recursive: true });
  await run(join(BIN_DIR, 'sim', 'quillan-update-site'), ['certs', certs]);

  signer = updateSigner();
  hostBytes = await readFile(join(WINDOWS_BIN, 'quillan-page-host.exe'));
  // The new version: the test helper program, which, started without arguments, leaves
  // "<its path>.ran" holding "0" beside itself.
  probeBytes = await readFile(join(WINDOWS_BIN, 'win32_probe.exe'));
  site = await startSite(join(root, 'site'), certs, 'server');
  await writeFile(join(root, 'site', 'd', PACKAGE), probeBytes);
  await writeFile(join(root, 'site', 'latest.json'), signer.manifest({
    version: '0.3.25',
    files: { windows: { name: PACKAGE, sha256: sha256Hex(probeBytes) } },
  }));
  await writeSettings(`https://localhost:${site.port}`);

  proxy = await startProxy(join(root, 'proxy'));
  await wineReg('add', INTERNET_SETTINGS, '/v', 'ProxyEnable', '/t', 'REG_DWORD', '/d', '1', '/f');
  await wineReg('add', INTERNET_SETTINGS, '/v', 'ProxyServer', '/t', 'REG_SZ', '/d', `127.0.0.1:${proxy.port}`, '/f');
});

after(async () => {
  await stop(host);
  await stop(site?.child);
  await stop(otherSite?.child);
  await stop(proxy?.child);
  await wineReg('add', INTERNET_SETTINGS, '/v', 'ProxyEnable', '/t', 'REG_DWORD', '/d', '0', '/f').catch(() => {});
  await wineReg('delete', INTERNET_SETTINGS, '/v', 'ProxyServer', '/f').catch(() => {});
  if (process.env.QUILLAN_KEEP_LOGS) console.log(await readFile(join(root, 'page-host.log'), 'utf8').catch(() => ''));
  if (root) await rm(root, { recursive: true, force: true });
});

test('a read-only launcher in a folder with Chinese characters and spaces updates itself through the proxy', TEST, async () => {
  await writeFile(exe, hostBytes);
  await makeReadOnly(exe);
  // A read-only previous executable, as an earlier build left it.
  await writeFile(oldFile(), 'executable of an earlier update');
  await makeReadOnly(oldFile());
  host = await startHost();

  // The check finds the offer over HTTPS through the proxy, and deletes the previous executable.
  assert.deepEqual(await invoke(host, 'check_update'), { status: 200, value: OFFER });
  assert.equal(await tunnels(), 1, await proxy.log());
  assert.deepEqual(await readdir(app), ['启动器 Quillan.exe']);

  // An installation that meets a read-only previous executable all the same.
  await writeFile(oldFile(), 'executable of an earlier update');
  await makeReadOnly(oldFile());
  const ended = once(host, 'exit');
  assert.equal((await invoke(host, 'install_update')).status, 0, 'the launcher ends before it answers');
  assert.deepEqual(await ended, [0, null]);
  host = null;
  await eventually(async () => (await readdir(app)).includes('启动器 Quillan.exe.ran'), 'the new version to run', 120000);
  assert.equal(await readFile(mark(), 'utf8'), '0\n', 'started with no arguments');
  assert.ok((await readFile(exe)).equals(probeBytes), 'the new version is in place');
  assert.equal(await isReadOnly(exe), false, 'the new version does not inherit the read-only attribute');
  assert.ok((await readFile(oldFile())).equals(hostBytes), 'the previous executable is kept');
  assert.equal(await isReadOnly(oldFile()), true);
  assert.deepEqual((await readdir(app)).sort(), ['启动器 Quillan.exe', '启动器 Quillan.exe.ran', '启动器 Quillan.old']);
  assert.match(await site.requests(), new RegExp(`GET /d/${PACKAGE.replaceAll('.', '\\.')} 200`));
  assert.equal(await tunnels(), 3, 'manifest, manifest again and package, each through the proxy');

  // The next version (a launcher again) deletes the read-only previous executable at its first check.
  await rm(mark());
  await writeFile(exe, hostBytes);
  host = await startHost();
  assert.deepEqual(await invoke(host, 'check_update'), { status: 200, value: OFFER });
  assert.deepEqual(await readdir(app), ['启动器 Quillan.exe']);
});

test('a site whose certificate another authority signed is refused', TEST, async () => {
  // Wine's Schannel checks a chain only against the CA file it is given: a certificate for
  // localhost from another authority must not pass.
  otherSite = await startSite(join(root, 'site'), certs, 'other');
  await writeSettings(`https://localhost:${otherSite.port}`);
  try {
    const check = await invoke(host, 'check_update');
    assert.equal(check.status, 400);
    assert.match(check.value, /^下载失败：/);
    // The tunnel to the other site was made; the handshake ended before any request.
    assert.ok((await proxy.log()).includes(`CONNECT localhost:${otherSite.port} `), await proxy.log());
    assert.doesNotMatch(await otherSite.requests(), /GET/, 'nothing was asked of the other site');
  } finally {
    await writeSettings(`https://localhost:${site.port}`);
  }
  assert.deepEqual(await invoke(host, 'check_update'), { status: 200, value: OFFER });
});

test('a launcher that another program holds open stays in place, and the answer names the sharing violation', TEST, async () => {
  // The helper program opens the launcher for reading and lets nobody delete or rename it.
  const holder = spawn('wine', [join(WINDOWS_BIN, 'win32_probe.exe'), 'hold', windowsPath(exe)], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const holderEnded = once(holder, 'exit');
  try {
    await firstLineMatching(holder, /^held/, 'the program holding the launcher', 120000);
    const install = await invoke(host, 'install_update');
    assert.equal(install.status, 400);
    // Windows' own message for ERROR_SHARING_VIOLATION with its code (Wine's message is English).
    assert.match(install.value, /^替换失败：\S.* \(os error 32\)$/);
  } finally {
    holder.stdin.end();
  }
  assert.deepEqual(await holderEnded, [0, null]);
  assert.ok((await readFile(exe)).equals(hostBytes), 'the launcher is untouched');
  assert.ok((await readFile(newFile())).equals(probeBytes), 'the new file stays for the next attempt');
  assert.deepEqual((await readdir(app)).sort(), ['启动器 Quillan.exe', '启动器 Quillan.new']);
  assert.equal((await invoke(host, 'app_info')).status, 200, 'the launcher runs on');
});
