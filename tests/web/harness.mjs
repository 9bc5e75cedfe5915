// Shared pieces of the browser tests: the sandbox's files, the browser, the login through the
// page and a few readers of what the page shows. The tests run inside the sandbox router's
// namespaces (tests/web/run.sh), as root, beside the service: they lay out the router's files
// directly, as the router's own installer and tools would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const PANEL = process.env.PANEL_URL ?? 'http://127.0.0.1:2000';
export const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR ?? path.resolve('web-screenshots');
export const DOMAIN_CONF = '/opt/etc/AdGuardHome/domain.conf';
export const PASSWORD_FILE = '/opt/etc/AdGuardHome/pmlogin.scrt';
export const ADGUARD_SCRIPT = '/opt/etc/init.d/S99adguardhome';
export const ROUTER_STATE = process.env.PELMORA_SANDBOX_STATE ?? '/opt/var/sandbox/router.json';
export const ADGUARD_FAIL_START = path.join(path.dirname(ROUTER_STATE), 'adguardhome.fail-start');
export const BUILT_IN = ['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd'];

// Refuses to run anywhere but in the sandbox: the files below are the router's.
export function assertInSandbox() {
  const mounts = fs.readFileSync('/proc/self/mountinfo', 'utf8');
  assert.ok(mounts.split('\n').some((line) => line.split(' ')[4] === '/opt'),
    'not inside the sandbox router (no private /opt): run tests/web/run.sh');
}

// ---------------------------------------------------------------------------------------------
// The router's files

export function writeDomainConf(text) {
  fs.writeFileSync(DOMAIN_CONF, text);
}

export function readDomainConf() {
  return fs.readFileSync(DOMAIN_CONF, 'utf8');
}

// The blocks of domain.conf by policy: each policy's lines in their order ("##" description
// lines included). The service may order the policies' blocks as it likes.
export function domainConfBlocks(text) {
  const blocks = {};
  let pending = [];
  for (const line of text.split('\n')) {
    if (line === '') continue;
    if (line.startsWith('##')) {
      pending.push(line);
      continue;
    }
    const sets = line.slice(line.lastIndexOf('/') + 1).split(',');
    const policy = sets[0];
    (blocks[policy] ??= []).push(...pending, line);
    pending = [];
  }
  return blocks;
}

// The password file as the installer writes it: the password's bytes in Base64.
export function writeInstallerPassword(password) {
  fs.writeFileSync(PASSWORD_FILE, Buffer.from(password, 'utf8').toString('base64') + '\n', { mode: 0o644 });
}

// The router's policies and interfaces as RCI reports them. policies: name -> interface id
// of its default route (null: a policy without one).
export function writeRouterState({ policies, interfaces }) {
  const state = { policies: {}, interfaces: {}, fail: [] };
  let mark = 0xFFFFAAA;
  for (const [name, interfaceId] of Object.entries(policies)) {
    const route = interfaceId === null ? [] : [{ destination: '0.0.0.0/0', interface: interfaceId }];
    state.policies[name] = { mark: (mark++).toString(16), route4: { route } };
  }
  for (const [id, description] of Object.entries(interfaces)) state.interfaces[id] = { id, description };
  const temporary = ROUTER_STATE + '.web-test';
  fs.writeFileSync(temporary, JSON.stringify(state, null, 2) + '\n');
  fs.renameSync(temporary, ROUTER_STATE);
}

export function adguard(command) {
  try {
    return execFileSync(ADGUARD_SCRIPT, [command], { encoding: 'utf8' }).trim();
  } catch (error) {
    return String(error.stdout ?? '').trim();
  }
}

// ---------------------------------------------------------------------------------------------
// The browser

export const BROWSER_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
];

// Debian's chromium, headless. Playwright gives each launch a new, empty profile directory
// (under TMPDIR, which run.sh points into the sandbox's work directory).
export function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...BROWSER_ARGS, ...extraArgs] });
}

// A fresh context (no cookies) and page. Uncaught script errors of the page are gathered in
// `errors`; every test file checks at its end that there were none.
export async function openPage(browser, { width = 1280, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'ru-RU' });
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('dialog', (dialog) => {
    errors.push('a browser dialog opened: ' + dialog.message());
    dialog.dismiss().catch(() => {});
  });
  return { context, page, errors };
}

// Logs in through the login page as a person does and waits until the panel has started: the
// dashboard shown and the AdGuard Home status line filled in.
export async function login(page, password) {
  await page.goto(PANEL + '/');
  assert.equal(new URL(page.url()).pathname, '/login', 'without a session the panel sends to the login page');
  await page.locator('#password').fill(password);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.waitForURL(PANEL + '/');
  await waitPanelReady(page);
}

export async function waitPanelReady(page) {
  await page.locator('#dashboard-content').waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.getElementById('adguard-status').textContent !== 'Загрузка...');
}

// ---------------------------------------------------------------------------------------------
// What the page shows

// The policy buttons: name, interface line and whether it is the shown one.
export function policyButtons(page) {
  return page.locator('.dashboard-policies .dashboard-policy-btn').evaluateAll((buttons) =>
    buttons.map((button) => ({
      name: button.querySelector('.polici-name').textContent,
      iface: button.querySelector('.interface-name').textContent,
      active: button.classList.contains('active')
    })));
}

// The entry fields of the shown policy as the page shows them.
export function entryFields(page) {
  return page.locator('#dashboard-domains-container > .domain-entry').evaluateAll((fields) =>
    fields.map((field) => ({
      active: field.querySelector('input[type=checkbox]').checked,
      description: field.querySelector('input.description').value,
      names: field.querySelector('textarea').value
    })));
}

export function field(page, index) {
  return page.locator('#dashboard-domains-container > .domain-entry').nth(index);
}

export async function choosePolicy(page, name) {
  await page.locator(`.dashboard-policy-btn[data-ipset="${name}"]`).click();
}

// Replaces the shown policy's entry fields with ENTRIES ({names, active, description}) by
// removing and adding fields with the page's own buttons.
export async function fillShownPolicy(page, entries) {
  const removes = page.locator('#dashboard-domains-container button.remove');
  while (await removes.count() > 0) await removes.first().click();
  for (const [index, entry] of entries.entries()) {
    await page.locator('#dashboard-add-field').click();
    const target = field(page, index);
    await target.locator('textarea').fill(entry.names);
    if (entry.description) await target.locator('input.description').fill(entry.description);
    if (entry.active === false) await target.locator('label.domain-entry').click();
  }
}

// The message dialog: whether it shows, its title, its text and its own button's label.
export function modalState(page) {
  return page.evaluate(() => {
    const modal = document.getElementById('modal');
    return {
      shown: getComputedStyle(modal).display !== 'none',
      title: document.getElementById('modal-title').textContent,
      message: document.getElementById('modal-message').textContent,
      button: modal.querySelector('.modal-content > button').textContent
    };
  });
}

export async function expectModal(page, title, message) {
  await page.waitForFunction(
    ([t, m]) => {
      const modal = document.getElementById('modal');
      return getComputedStyle(modal).display !== 'none' &&
        document.getElementById('modal-title').textContent === t &&
        (m === null || document.getElementById('modal-message').textContent === m);
    }, [title, message], { timeout: 20000 }).catch(async () => {
    assert.fail(`expected the dialog "${title}" / "${message}", the page shows ${JSON.stringify(await modalState(page))}`);
  });
}

export async function closeModal(page) {
  await page.locator('#modal .modal-content > button').click();
  assert.equal((await modalState(page)).shown, false, 'the dialog closes');
}

// Requests of the page to PATHNAME (and METHOD), gathered from now on.
export function recordRequests(page, pathname, method = null) {
  const seen = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === pathname && (method === null || request.method() === method)) seen.push(request);
  });
  return seen;
}
