// The name rules of the panel (public/rules.mjs) without a browser: name cleaning and root
// domains, from tables of cases.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ALLOWED_TLDS, Utils } from '../../../public/rules.mjs';

const { sanitizeInput, getRootDomain, splitNames } = Utils;

test('the zone list: 334 ASCII names in lower case and 34 of other scripts', () => {
  const ascii = [...ALLOWED_TLDS].filter((zone) => /^[a-z]+$/.test(zone));
  assert.equal(ALLOWED_TLDS.size, 368);
  assert.equal(ascii.length, 334);
  for (const zone of ['com', 'ru', 'bayern', 'рф', 'москва', '中国', 'پاکستان']) assert.ok(ALLOWED_TLDS.has(zone), zone);
});

test('name cleaning: stored and display forms', () => {
  const long = Array.from({ length: 20000 }, (_, i) => `n${i}.example.com`);
  // [what, input, stored form, display form]
  const cases = [
    ['separators', 'a.com; b.com:c.com\nd.com', 'a.com,b.com,c.com,d.com', 'a.com, b.com, c.com, d.com'],
    ['case stays', 'Example.COM', 'Example.COM', 'Example.COM'],
    ['a zone on its own, any case', 'RU', 'RU', 'RU'],
    ['punctuation goes', 'exa!mple.com', 'example.com', 'example.com'],
    ['names that fail', 'localhost, a.b, .com, example.com., 192.168.1.1', '', ''],
    ['a dotted number with a last label of two digits', '10.0.0.10', '10.0.0.10', '10.0.0.10'],
    ['white space only', '   \n  ', '', ''],
    ['nothing', '', '', ''],
    ['comma runs', 'a.com,,,b.com;;c.com', 'a.com,b.com,c.com', 'a.com, b.com, c.com'],
    ['removed characters leave an empty part', 'a.com,!,b.com', 'a.com,b.com', 'a.com, b.com'],
    ['a tab is no separator', 'a.com\tb.com', 'a.comb.com', 'a.comb.com'],
    ['duplicates stay', 'x.com x.com X.com', 'x.com,x.com,X.com', 'x.com, x.com, X.com'],
    ['"#" and "-" stay where they stand', '#-x.example.com, cdn-1.example.org', '#-x.example.com,cdn-1.example.org',
      '#-x.example.com, cdn-1.example.org'],
    ['CR LF lines; a name without a dot must be a zone', 'com\r\nio\r\nlocal', 'com,io', 'com, io'],
    ['a blocking rule gives the plain name', '||ads.example.org^', 'ads.example.org', 'ads.example.org'],
    ['a wildcard gives the name under it', '*.example.org', '.example.org', '.example.org'],
    ['a comment with no zone in it', '# Список доменов', '', ''],
    ['a zone of another script', 'рф', 'рф', 'рф'],
    ['a last label of one character', 'a.c', '', ''],
    ['"_" is a word character', 'sub_domain.example.co', 'sub_domain.example.co', 'sub_domain.example.co'],
    ['a byte order mark before and inside a name', '\uFEFFimg.exam\uFEFFple.com', 'img.example.com', 'img.example.com'],
    ['IDN names', 'пример.рф, www.bücher.de, 例子.中国', 'пример.рф,www.bücher.de,例子.中国', 'пример.рф, www.bücher.de, 例子.中国'],
    ['punycode under an ASCII zone passes', 'xn--80ak6aa92e.com', 'xn--80ak6aa92e.com', 'xn--80ak6aa92e.com'],
    // The last label must be word characters: the "-" of a punycode zone fails it.
    ['punycode of a zone fails', 'xn--e1afmkfd.xn--p1ai', '', ''],
    ['non-ASCII spaces and symbols go', 'a.com\u00a0b.com™', 'a.comb.com', 'a.comb.com'],
    ['a very long line', long.join(' '), long.join(','), long.join(', ')]
  ];
  for (const [what, input, stored, display] of cases) {
    assert.equal(sanitizeInput(input, false), stored, what);
    assert.equal(sanitizeInput(input, true), display, what);
    assert.equal(sanitizeInput(display, false), stored, `${what}: the display form cleans to the stored form`);
  }
  assert.equal(sanitizeInput(undefined), '');
  assert.equal(sanitizeInput(null, true), '');
});

test('root domains', () => {
  // [input, root]
  const cases = [
    ['mail.example.com', 'example.com'],
    ['..example.com..', 'example.com'],
    ['a.b.example.co.uk', 'co.uk'],
    ['ru', 'ru'],
    ['...', ''],
    ['', ''],
    ['  mail.example.com  ', 'example.com'],
    ['example.com', 'example.com'],
    ['a..b.example.com', 'example.com'],
    ['Mail.Example.COM', 'Example.COM'],
    ['*.cdn.example.net', 'example.net'],
    ['www.пример.рф', 'пример.рф'],
    ['www.xn--e1afmkfd.xn--p1ai', 'xn--e1afmkfd.xn--p1ai'],
    ['\twww.example.org\r', 'example.org'],
    ['a'.repeat(100000) + '.example.com', 'example.com']
  ];
  for (const [input, root] of cases) assert.equal(getRootDomain(input), root, JSON.stringify(input.slice(0, 40)));
});

test('splitting a domains text', () => {
  const cases = [
    ['a.com,b.com', ['a.com', 'b.com']],
    [' a.com , ,b.com,', ['a.com', 'b.com']],
    ['', []],
    [undefined, []],
    [42, []]
  ];
  for (const [input, names] of cases) assert.deepEqual(splitNames(input), names, String(input));
});
