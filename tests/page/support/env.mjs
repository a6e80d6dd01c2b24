// One test file's world: a fresh simulated Windows machine, the stand-in group API server
// (demo data, or data the test file shapes), the page test host running inside the machine,
// and a headless Chromium to open the page in. Everything is stopped and removed by stop().
//
// QUILLAN_BIN_DIR names the build's bin folder (default: build/bin of this repository);
// QUILLAN_ARTIFACTS the folder for screenshots (default: BIN_DIR/../artifacts).

import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { mkdtemp, readFile, writeFile, rm, mkdir, access, unlink } from 'node:fs/promises';
import { openSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { chromium } from 'playwright-core';

const run = promisify(execFile);

export const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BIN_DIR = resolve(process.env.QUILLAN_BIN_DIR || join(SOURCE_DIR, 'build', 'bin'));
export const ARTIFACTS = resolve(process.env.QUILLAN_ARTIFACTS || join(BIN_DIR, '..', 'artifacts'));
export const DEMO_DATA = join(SOURCE_DIR, 'sim', 'api_server', 'demo-data.json');

const CHROMIUM = process.env.QUILLAN_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
];

// Reads a child's stdout until a line matches, or fails when the child ends or time runs out.
export async function firstLineMatching(child, pattern, what, timeoutMs = 20000) {
  const lines = createInterface({ input: child.stdout });
  const timer = setTimeout(() => lines.close(), timeoutMs);
  try {
    for await (const line of lines) {
      const match = pattern.exec(line);
      if (match) return match;
    }
  } finally {
    clearTimeout(timer);
    child.stdout.on('data', () => {}); // keep draining whatever else it prints
  }
  throw new Error(`${what} did not say it was ready (exit code ${child.exitCode})`);
}

function stopChild(child, group) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = once(child, 'exit');
  try {
    if (group) process.kill(-child.pid, 'SIGTERM');
    else child.kill('SIGTERM');
  } catch {
    // already gone
  }
  return ended;
}

/**
 * The maker's side of the update site: a fresh Ed25519 key, and "latest.json" for a
 * release signed with it.
 */
export function updateSigner() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return {
    publicKeyHex: raw.toString('hex'),
    manifest(release) {
      const payload = JSON.stringify(release);
      const sig = sign(null, Buffer.from(payload, 'utf8'), privateKey).toString('hex');
      return JSON.stringify({ payload, sig });
    },
  };
}

export const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

/**
 * Starts a world. `shapeData(data)` may change the API server's data (a parsed copy of
 * the demo data) before the server reads it; `settings` adds launcher settings (server_key,
 * connection_password, ...) to the machine's settings file. With `updateSite`, the
 * stand-in update site runs too, with its own test authority, and the launcher trusts it
 * and the key of `env.signer`.
 */
export async function startEnv({ shapeData, settings = {}, updateSite = false } = {}) {
  const root = await mkdtemp(join(tmpdir(), 'quillan-page-'));
  const machine = join(root, 'machine');
  const simEnv = { ...process.env, QUILLAN_SIM_BIN_DIR: join(BIN_DIR, 'sim') };
  const children = [];
  const env = {
    root,
    machine,
    apiUrl: '',
    pageUrl: '',
    browser: null,
    apiLog: join(root, 'api-server.log'),
    hostLog: join(root, 'page-host.log'),
  };

  env.stop = async () => {
    if (env.browser) await env.browser.close().catch(() => {});
    await Promise.all(children.map(([child, group]) => stopChild(child, group)));
    // The machine's long-running stand-ins (RustDesk's service and windows) end by
    // themselves once the machine's .sim folder is gone.
    await rm(root, { recursive: true, force: true });
  };

  try {
    await run(join(SOURCE_DIR, 'scripts', 'sim-run'), [machine, 'true'], { env: simEnv });

    const data = JSON.parse(await readFile(DEMO_DATA, 'utf8'));
    const dataFile = join(root, 'api-data.json');
    await writeFile(dataFile, JSON.stringify(shapeData ? (shapeData(data) ?? data) : data, null, 2));

    const apiErr = openSync(env.apiLog, 'w');
    const api = spawn(join(BIN_DIR, 'sim', 'quillan-api-server'), ['--data', dataFile, '--port', '0'], {
      stdio: ['ignore', 'pipe', apiErr],
    });
    closeSync(apiErr);
    children.push([api, false]);
    const [, apiPort] = await firstLineMatching(api, /^listening on http:\/\/127\.0\.0\.1:(\d+)/, 'the API server');
    env.apiUrl = `http://127.0.0.1:${apiPort}`;
    const updateSettings = updateSite ? await startUpdateSite(env, children) : {};
    await writeFile(join(machine, '.sim', 'settings.json'), JSON.stringify({ api_base: env.apiUrl, ...updateSettings, ...settings }));

    const hostErr = openSync(env.hostLog, 'w');
    // A process group of its own, so that stop() also ends what the host started.
    const host = spawn(join(SOURCE_DIR, 'scripts', 'sim-run'), [machine, join(BIN_DIR, 'quillan-page-host'), '--port', '0'], {
      env: simEnv,
      stdio: ['ignore', 'pipe', hostErr],
      detached: true,
    });
    closeSync(hostErr);
    children.push([host, true]);
    const [, pagePort] = await firstLineMatching(host, /^listening on http:\/\/127\.0\.0\.1:(\d+)\//, 'the page host');
    env.pageUrl = `http://127.0.0.1:${pagePort}/`;

    env.browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  } catch (error) {
    await env.stop();
    throw error;
  }

  /**
   * Opens the page in a new browser context (its own local storage). With `clock`, the
   * page's timers run on Playwright's fake clock, which flows with real time until a test
   * moves it on.
   */
  env.open = async ({ clock = false, init = null, width = 940, height = 660 } = {}) => {
    const context = await env.browser.newContext({ viewport: { width, height }, colorScheme: 'light', locale: 'zh-CN' });
    const page = await context.newPage();
    // Uncaught script errors and unhandled rejections of the page; a test ends by
    // checking that there were none.
    page.problems = [];
    page.on('pageerror', (error) => page.problems.push(error.message));
    // The page's alerts, from the first on; each is dismissed as a member would.
    page.alerts = [];
    page.on('dialog', (dialog) => {
      page.alerts.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    if (clock) await page.clock.install();
    if (init) await page.addInitScript(init);
    await page.goto(env.pageUrl);
    return page;
  };

  env.admin = async (path, body) => {
    const res = await fetch(env.apiUrl + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path} answered ${res.status}: ${await res.text()}`);
    return res.json();
  };
  env.faults = (switchObject) => env.admin('/__faults', switchObject);
  env.clearFaults = () => env.admin('/__faults', { mode: 'none' });
  env.expireTokens = (account = 'demo') => env.admin('/__expire_tokens', { account });

  // The machine's fault switch files (decline-elevation and the like).
  env.setFault = async (name) => {
    await mkdir(join(machine, '.sim', 'faults'), { recursive: true });
    await writeFile(join(machine, '.sim', 'faults', name), '');
  };
  env.clearFault = (name) => unlink(join(machine, '.sim', 'faults', name)).catch(() => {});

  // One line per request on the API server's stderr: "METHOD /path ...".
  env.apiRequests = async () => (await readFile(env.apiLog, 'utf8')).split('\n').filter(Boolean);
  env.countRequests = async (pattern) => (await env.apiRequests()).filter((l) => pattern.test(l)).length;

  // The text of a QR code as the page shows it: a screenshot of the element, read by zbar.
  let codeShots = 0;
  env.readCode = async (locator) => {
    codeShots += 1;
    const file = join(root, `code-${codeShots}.png`);
    await locator.screenshot({ path: file });
    const { stdout } = await run('zbarimg', ['--quiet', '--raw', file]);
    return stdout.replace(/\n$/, '');
  };

  // The sessions RustDesk's stand-in started, one parsed JSON line each.
  env.sessions = async () => {
    const file = join(machine, '.sim', 'rustdesk-sessions.log');
    try {
      await access(file);
    } catch {
      return [];
    }
    return (await readFile(file, 'utf8')).split('\n').filter(Boolean).map((l) => JSON.parse(l));
  };

  // The display options the launcher wrote for one computer into the user's RustDesk folder.
  env.peerOptions = (id) =>
    readFile(join(machine, 'Users', 'member', 'AppData', 'Roaming', 'RustDesk', 'config', 'peers', `${id}.toml`), 'utf8');

  return env;
}

// The stand-in update site on a free port: env.site has its host ("127.0.0.1:PORT"), its
// folder, put(path, content), faults(switch), requests() (its request lines) and stop().
async function startUpdateSite(env, children) {
  const dir = join(env.root, 'update-site');
  const certs = join(dir, 'certs');
  const root = join(dir, 'site');
  await mkdir(join(root, 'd'), { recursive: true });
  const program = join(BIN_DIR, 'sim', 'quillan-update-site');
  await run(program, ['certs', certs]);
  const log = join(dir, 'site.log');
  const logFd = openSync(log, 'w');
  const child = spawn(program, ['serve', '--root', root, '--cert', join(certs, 'server.pem'), '--key', join(certs, 'server.key'), '--port', '0'], {
    stdio: ['ignore', 'pipe', logFd],
  });
  closeSync(logFd);
  children.push([child, false]);
  const [, port] = await firstLineMatching(child, /^listening on https:\/\/127\.0\.0\.1:(\d+)/, 'the update site');
  env.signer = updateSigner();
  env.site = {
    host: `127.0.0.1:${port}`,
    root,
    put: (path, content) => writeFile(join(root, path), content),
    faults: (switchObject) => writeFile(join(root, 'faults.json'), JSON.stringify(switchObject)),
    requests: async () => (await readFile(log, 'utf8')).split('\n').filter(Boolean),
    stop: () => stopChild(child, false),
  };
  return {
    update_base: `https://127.0.0.1:${port}`,
    update_ca_file: join(certs, 'ca.pem'),
    update_public_key: env.signer.publicKeyHex,
  };
}

/** Polls `probe` until it answers a truthy value (for state outside the page: files, logs). */
export async function eventually(probe, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const SHOT_SIZES = [[940, 660], [760, 520]];
const SHOT_SCHEMES = ['light', 'dark'];

/**
 * Screenshots of what the page shows now, in both window sizes (or the `sizes` given) and
 * both colour schemes.
 */
export async function screenshots(page, name, { sizes = SHOT_SIZES } = {}) {
  await mkdir(ARTIFACTS, { recursive: true });
  const viewport = page.viewportSize();
  for (const [width, height] of sizes) {
    for (const scheme of SHOT_SCHEMES) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(ARTIFACTS, `page-${name}-${width}x${height}-${scheme}.png`), animations: 'disabled' });
    }
  }
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme: 'light' });
}
