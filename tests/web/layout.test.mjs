// Screenshots of the login page and the panel at four window widths, written to the build
// directory, and the breakpoint layouts: the policy buttons a column beside the entries in
// wide windows, a wrapping row of 140-pixel buttons above a 350-pixel entry container below
// 992 pixels.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import { PANEL, SCREENSHOT_DIR } from './harness.mjs';

const PASSWORD = 'layout';
const LISTS = `##Видео
video.example.com,cdn.example.org,img.example.org/Pelmora1st,Pelmora1stv6
#off.example.net/Pelmora1st,Pelmora1stv6
##Музыка
music.example.com,stream.example.io/Pelmora1st,Pelmora1stv6
##Работа
work.example.edu/Office,Officev6
home.example.edu/Family,Familyv6`;
const suite = browserSuite({
  password: PASSWORD,
  domainConf: LISTS,
  router: {
    policies: { Pelmora1st: 'Wireguard0', Office: 'ISP', Family: 'Wireguard0' },
    interfaces: { Wireguard0: 'WireGuard VPN (Нидерланды)', ISP: 'Провайдер' }
  },
  setUp() {
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    // Pictures of an earlier run must not pass for this run's.
    for (const name of fs.readdirSync(SCREENSHOT_DIR)) {
      if (/^(login|panel)-\d+\.png$/.test(name)) fs.rmSync(path.join(SCREENSHOT_DIR, name));
    }
  }
});

// Rectangles of the dashboard's parts and a few widths, in CSS pixels.
function panelGeometry(page) {
  return page.evaluate(() => {
    const rect = (element) => {
      const { left, top, right, bottom, width } = element.getBoundingClientRect();
      return { left, top, right, bottom, width };
    };
    return {
      viewport: document.documentElement.clientWidth,
      scrollWidth: document.documentElement.scrollWidth,
      sidebar: rect(document.querySelector('.sidebar')).width,
      policies: rect(document.querySelector('.dashboard-policies')),
      buttons: Array.from(document.querySelectorAll('.dashboard-policy-btn'), rect),
      names: Array.from(document.querySelectorAll('.dashboard-policy-btn .polici-name'), rect),
      container: rect(document.getElementById('dashboard-domains-container')),
      wrap: getComputedStyle(document.querySelector('.dashboard-policies')).flexWrap
    };
  });
}

const rows = (buttons) => new Set(buttons.map((button) => Math.round(button.top))).size;

// [window width, sidebar width, policy buttons beside the entries]
const WIDTHS = [[1280, 72, true], [1000, 72, true], [900, 64, false], [600, 64, false], [400, 56, false]];

test('login page at four widths', async () => {
  for (const width of [1280, 900, 600, 400]) {
    const { page, context } = await suite.open({ size: { width, height: 800 }, login: false });
    await page.goto(PANEL + '/login');
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, `login-${width}.png`), fullPage: true });
    const geometry = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const card = document.querySelector('#login-form').parentElement.getBoundingClientRect();
      return {
        viewport: document.documentElement.clientWidth,
        card: { left: card.left, right: card.right },
        input: box('#password').width,
        button: box('#login-form button').width
      };
    });
    const margin = geometry.card.left;
    assert.ok(Math.abs(geometry.viewport - geometry.card.right - margin) <= 1, `the card is centred at ${width}`);
    if (width <= 480) {
      // The card follows the window with 12 pixels at the sides; the controls fill it.
      assert.equal(margin, 12);
      assert.equal(geometry.input, geometry.button);
      assert.equal(geometry.input, geometry.card.right - geometry.card.left - 2 * 24 - 2);
    } else {
      assert.equal(geometry.input, 300);
      assert.equal(geometry.button, 300);
    }
    await context.close();
  }
});

test('panel at each width: screenshots and breakpoint layouts', async () => {
  const { page, context } = await suite.open({ size: { width: 1280, height: 900 } });
  for (const [width, sidebar, beside] of WIDTHS) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(100);
    if ([1280, 900, 600, 400].includes(width)) {
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `panel-${width}.png`), fullPage: true });
    }
    const g = await panelGeometry(page);
    assert.equal(g.sidebar, sidebar, `sidebar at ${width}`);
    assert.ok(g.scrollWidth <= g.viewport, `nothing sticks out sideways at ${width} (${g.scrollWidth} > ${g.viewport})`);
    assert.equal(g.buttons.length, 5);
    if (beside) {
      // A column of 150-pixel buttons left of the entries.
      assert.ok(g.policies.right <= g.container.left, `buttons beside the entries at ${width}`);
      assert.ok(g.buttons.every((button) => button.left === g.buttons[0].left && button.width === 150));
      assert.equal(rows(g.buttons), 5, `one button a row at ${width}`);
    } else {
      // A row of 140-pixel buttons, 12 apart, above the entries, wrapping where it must.
      assert.ok(g.policies.bottom <= g.container.top, `buttons above the entries at ${width}`);
      assert.equal(g.wrap, 'wrap');
      assert.ok(g.buttons.every((button) => button.width === (width <= 480 ? 128 : 140)), `button widths at ${width}`);
      assert.equal(g.buttons[1].top, g.buttons[0].top);
      assert.equal(g.buttons[1].left - g.buttons[0].right, 12);
      const perRow = Math.floor((g.policies.width + 12) / (g.buttons[0].width + 12));
      assert.equal(rows(g.buttons), Math.ceil(5 / perRow), `rows of buttons at ${width}`);
      // Buttons of one row are even: one height, and their names at one height at the top.
      for (let start = 0; start < g.buttons.length; start += perRow) {
        const row = g.buttons.slice(start, start + perRow);
        const names = g.names.slice(start, start + perRow);
        assert.deepEqual(new Set(row.map((button) => button.bottom - button.top)).size, 1, `one height in a row at ${width}`);
        assert.ok(names.every((name, i) => name.top === names[0].top && name.top - row[i].top < 15),
          `names at the top of their buttons at ${width}: ${JSON.stringify(names.map((name) => name.top))}`);
      }
      if (width === 900) assert.equal(g.container.width, 350, 'the entry container at 900');
    }
  }
  await context.close();
  for (const name of ['login-1280', 'login-400', 'panel-1280', 'panel-900', 'panel-600', 'panel-400']) {
    assert.ok(fs.statSync(path.join(SCREENSHOT_DIR, name + '.png')).size > 2000, `${name}.png written`);
  }
});

test('narrow and small things: no sideways scroll at 320, the description placeholder', async () => {
  const { page, context } = await suite.open({ size: { width: 320, height: 700 } });
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  for (const alt of ['Dashboard', 'AdGuard', 'Info', 'Settings']) {
    await page.locator('.sidebar .icon').filter({ has: page.locator(`img[alt="${alt}"]`) }).click();
    if (alt === 'Info') {
      await page.getByText('Поделившиеся теплом и подарившие немного вдохновения').click();
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'info-320.png'), fullPage: true });
    }
    assert.equal(await overflow(), 0, `the ${alt} section does not scroll sideways at 320`);
  }

  // An empty description shows "Описание" as a hint: regular weight in light grey, unlike the
  // bold dark text of a description.
  await page.locator('.sidebar .icon').filter({ has: page.locator('img[alt="Dashboard"]') }).click();
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  const looks = await page.locator('#dashboard-domains-container input.description').evaluateAll((inputs) =>
    inputs.map((input) => {
      const text = getComputedStyle(input);
      const hint = getComputedStyle(input, '::placeholder');
      return { value: input.value, placeholder: input.placeholder, text: [text.fontFamily, text.color],
        hint: [hint.fontFamily, hint.color] };
    }));
  const empty = looks.find((look) => look.value === '');
  assert.deepEqual(empty, { value: '', placeholder: 'Описание', text: ['Roboto-Bold, sans-serif', 'rgb(51, 51, 51)'],
    hint: ['Roboto-Regular, sans-serif', 'rgb(170, 170, 170)'] });
  await context.close();
});
