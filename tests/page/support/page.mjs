// Waiting on the page's own state, and the few steps many tests take.

export const LONG = { timeout: 60000 };
// A test as a whole: its waits time out first, so a failure names what it waited for.
export const TEST = { timeout: 180000 };

export async function waitView(page, name, options = LONG) {
  try {
    await page.waitForFunction((v) => !document.getElementById(`${v}-view`).hidden, name, options);
  } catch (e) {
    // Says where the page stands instead, for a failure that can be read without a rerun.
    const state = await page.evaluate(async () => {
      const text = (id) => document.getElementById(id)?.textContent.trim() ?? null;
      const log = await Promise.race([
        window.quillan.invoke('get_log').catch((why) => `no log: ${why}`),
        new Promise((resolve) => { setTimeout(() => resolve('no log within 5 s'), 5000); }),
      ]);
      return {
        shown: [...document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id),
        prep: text('prep-text'), login: text('login-error'), list: text('list-error'), status: text('status'),
        log: String(log).split('\n').slice(-20),
      };
    }).catch((why) => `not readable: ${why}`);
    e.message += `\nthe page instead: ${JSON.stringify(state)}`;
    throw e;
  }
}

/** Waits until the element's text equals `expected` (a string) or matches it (a RegExp). */
export async function waitText(page, selector, expected, options = LONG) {
  const [source, flags, exact] = expected instanceof RegExp ? [expected.source, expected.flags, null] : [null, null, expected];
  await page.waitForFunction(
    ([sel, src, fl, ex]) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      return src === null ? el.textContent === ex : new RegExp(src, fl).test(el.textContent);
    },
    [selector, source, flags, exact],
    options,
  );
}

/** Whether the element and all its ancestors are displayed. */
export const isShown = (page, selector) => page.locator(selector).isVisible();

/** Waits for the end of a successful preparation on the login view. */
export async function waitPrepared(page) {
  await waitText(page, '#prep-text', '准备好了，请登录');
}

/**
 * What the launcher decided about a failed download, read from the text it shows: the prefix
 * it puts in front ("下载失败：", "下载中断：") and the host and port that failed. The rest is
 * libcurl's own wording, which carries the elapsed milliseconds ("after 0 ms", "after 1 ms")
 * and so differs from one attempt to the next.
 */
export function downloadFailure(text) {
  const prefix = /^[^：]*：/.exec(text ?? '');
  const host = /\bto (\S+) port (\d+)\b/.exec(text ?? '');
  return { prefix: prefix ? prefix[0] : null, host: host ? `${host[1]}:${host[2]}` : null };
}

export async function submitLogin(page, username = 'demo', password = 'demo1234') {
  await page.fill('#username', username);
  await page.fill('#password', password);
  await page.click('#login-btn');
}

/** The rows of the computer list: id, shown name, sub line, classes, badge kind. */
export function rows(page) {
  return page.$$eval('#peers > li', (items) =>
    items.map((li) => ({
      id: li.dataset.id,
      name: li.querySelector('.peer-name').textContent,
      sub: li.querySelector('.peer-sub').textContent,
      sel: li.classList.contains('sel'),
      os: li.querySelector('.os').dataset.os,
    })),
  );
}

export async function waitRows(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#peers > li').length === n, count, LONG);
}

export const row = (page, id) => page.locator(`#peers > li[data-id="${id}"]`);

/** Waits until every connection attempt's busy mark is gone. */
export async function waitNotBusy(page) {
  await page.waitForFunction(() => document.querySelectorAll('.busy').length === 0, null, LONG);
}

/**
 * Records every state an element passes through from now on: its text, followed by
 * " [disabled]" while it is disabled. Answers a function that reads the record.
 */
export async function traceElement(page, selector) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const record = [];
    const snap = () => {
      const state = el.textContent + (el.disabled ? ' [disabled]' : '');
      if (record[record.length - 1] !== state) record.push(state);
    };
    snap();
    new MutationObserver(snap).observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
    window.__traces = { ...window.__traces, [sel]: record };
  }, selector);
  return () => page.evaluate((sel) => window.__traces[sel], selector);
}

const TAB_NAMES = { main: '#tab-main', mobile: '#tab-mobile', manifest: '#tab-manifest', log: '#tab-log' };

/** Opens a tab with its button and waits until the page shows it. */
export async function openTab(page, name) {
  await page.click(TAB_NAMES[name]);
  await page.waitForFunction((n) => document.body.getAttribute('data-tab') === n, name, LONG);
}
