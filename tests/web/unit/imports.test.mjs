// The reading of imported lists (public/rules.mjs) without a browser: which roots a list adds,
// from tables of lists in the formats met in the wild.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { existingRootDomains, listLineName, newRootsOfList } from '../../../public/rules.mjs';

test('the name a line stands for', () => {
  // [line, name]
  const cases = [
    ['example.com', 'example.com'],
    ['  cdn.example.com\r', 'cdn.example.com'],
    ['', ''],
    ['   ', ''],
    ['# Rules for video sites', ''],
    ['\t#indented video', ''],
    ['! adblock comment: news live', ''],
    ['; media top', ''],
    ['// center', ''],
    ['#off.example.io', ''],
    ['||ads.example.net^', 'ads.example.net'],
    ['||ads.example.net^$important,third-party', 'ads.example.net'],
    ['||unterminated.example.net', '||unterminated.example.net'],
    ['*.example.org', '*.example.org']
  ];
  for (const [line, name] of cases) assert.equal(listLineName(line), name, JSON.stringify(line));
});

test('new roots of a list', () => {
  const longLine = 'x'.repeat(200000) + '.long.example.com';
  // [what, list text, roots known before, new roots]
  const cases = [
    ['roots in the order first met, once each', 'www.example.com\ncdn.video.net\nimg.example.com\nvideo.net\n',
      [], ['example.com', 'video.net']],
    ['a byte order mark and CR LF give the same as without',
      '\uFEFFwww.example.com\r\ncdn.video.net\r\nimg.exam\uFEFFple.org\r\n', [], ['example.com', 'video.net', 'example.org']],
    ['known roots add nothing, subdomains included', 'cdn.example.com\nexample.com\nnew.example.net', ['example.com'],
      ['example.net']],
    ['comments of every format come to nothing',
      '# Rules for video sites\n! news live\n; media top\n// center\n\t#indented video\ncomments.example.org',
      [], ['example.org']],
    ['a blocking rule counts as its name, also against known roots',
      '||ads.tracker.io^\n||cdn.example.com^\n||x.example.com^$third-party', ['example.com'], ['tracker.io']],
    ['a wildcard gives the root under it', '*.example.com\n*.cdn.example.net', [], ['example.com', 'example.net']],
    ['IDN and punycode roots are different texts', 'www.пример.рф\nwww.xn--e1afmkfd.xn--p1ai\nmail.пример.рф', [],
      ['пример.рф', 'xn--e1afmkfd.xn--p1ai']],
    ['a root is compared with its case', 'www.Example.com\nwww.example.com', ['example.com'], ['Example.com']],
    ['a line of dots gives no root', '...\n.\nexample.com', [], ['example.com']],
    ['a very long line', `${longLine}\nexample.net`, [], ['example.com', 'example.net']],
    ['an empty list', '', [], []]
  ];
  for (const [what, text, known, roots] of cases) {
    const set = new Set(known);
    assert.deepEqual(newRootsOfList(text, set), roots, what);
    assert.deepEqual([...set], [...known, ...roots], `${what}: the new roots are known afterwards`);
  }
});

test('two lists of one import: the second adds only roots the first did not', () => {
  const known = new Set(['keep.com']);
  assert.deepEqual(newRootsOfList('a.example.com\nkeep.com\n', known), ['example.com']);
  assert.deepEqual(newRootsOfList('b.example.com\nstream.example.org\n', known), ['example.org']);
});

test('existing roots: every name of every entry, active or not, of every policy', () => {
  const allData = Object.assign(Object.create(null), {
    Pelmora1st: [{ domains: 'mail.example.com, cdn.example.org', active: true, description: '' }],
    Pelmora2nd: [{ domains: 'off.example.net', active: false, description: 'выкл.' }, null, { active: true }],
    Pelmora3rd: [],
    Broken: 'not a list'
  });
  assert.deepEqual([...existingRootDomains(allData)], ['example.com', 'example.org', 'example.net']);
});
